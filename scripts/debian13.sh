#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian 13 (trixie) in a fresh debootstrap system: `fresh-debian.sh trixie`, so CI's Debian 13
# stages of .ci/stages (the README's test command, the lint with Debian 13's clang tools and
# the Debian packages with its lintian). With arguments, those scripts instead ("all": every
# stage of the list, the demo first). Needs root.
exec bash "$(dirname "$0")/fresh-debian.sh" trixie "$@"
