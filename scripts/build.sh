#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Configures (the preset "dev" of CMakePresets.json) and builds into build/ (or $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
(cd "$root" && cmake --preset dev -B "$build_dir" "$@")
cmake --build "$build_dir"
