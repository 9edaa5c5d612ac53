#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Sets up a fresh Debian 12 or 13 machine, builds everything and runs all tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" full
"$root/scripts/build.sh"
# Most tests spend their time waiting on an emulated labeler's silences and pauses, not on a
# core: twice as many at once as there are cores keeps both busy.
ctest --test-dir "$build_dir" --output-on-failure -j "$(($(nproc) * 2))"
