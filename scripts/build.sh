#!/usr/bin/env bash
# Configures (the preset "dev" of CMakePresets.json) and builds into build/ (or $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
(cd "$root" && cmake --preset dev -B "$build_dir" "$@")
cmake --build "$build_dir"
