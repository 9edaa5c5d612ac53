#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_WERROR=ON \
  -DQMR_BUILD_EMULATOR=ON -DQMR_BUILD_TESTS=ON "$@"
cmake --build "$build_dir"
