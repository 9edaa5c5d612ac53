#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# CI stage for Debian 13 (trixie): the README's test command, the lint with Debian 13's clang
# tools and the Debian packages with its lintian, in a fresh debootstrap system
# (fresh-debian.sh). With arguments, those
# stages instead ("all": every stage of .ci/run, the demo first). Needs root. Downloads are
# kept in .cache/trixie/.
exec bash "$(dirname "$0")/fresh-debian.sh" trixie "$@"
