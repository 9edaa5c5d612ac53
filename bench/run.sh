#!/usr/bin/env bash
# Builds the tool and the benchmark harness, times every run against emulated labelers next to
# a minimal libusb client and a pyusb script, prints the table and writes the report.
# A benchmark, not a test: nothing here runs under CTest.
#
#   bash bench/run.sh           full run, a few minutes; writes bench/REPORT.md, timeline.svg,
#                               runs.csv
#   bash bench/run.sh --quick   3 repetitions, a minute or two; writes to /tmp/qmr-bench-quick
#                               unless --out-dir says otherwise
# Other options go to qmr-bench: --reps N, --busy N, --only TEXT, --out-dir DIR, --python PATH.
# QMR_BENCH_BUILD_DIR picks the build directory (default /tmp/qmr-bench-build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QMR_BENCH_BUILD_DIR:-/tmp/qmr-bench-build}

packages=(
  build-essential cmake ninja-build pkg-config libc6-dev
  libglib2.0-dev libusb-1.0-0-dev umockdev libumockdev-dev
  python3 python3-usb valgrind
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y "${missing[@]}"
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQMR_BUILD_EMULATOR=ON -DQMR_BUILD_TESTS=OFF -DQMR_BUILD_BENCH=ON >/dev/null
# Two jobs at most: the machine's two cores are shared with other work.
cmake --build "$build_dir" -j2 --target qmr-bench

out_dir=$root/bench
for arg in "$@"; do
  if [ "$arg" = --quick ]; then
    out_dir=/tmp/qmr-bench-quick
  fi
done
mkdir -p "$out_dir"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
# Only the code behind the numbers counts; the report files this script rewrites do not.
changed=$(git -C "$root" status --porcelain -- printer include gebeusbcontrol emulator \
  'bench/*.c' 'bench/*.cpp' 'bench/*.h' bench/peer.py bench/CMakeLists.txt 2>/dev/null |
  awk '{print $NF}' | tr '\n' ' ' || true)
if [ -n "$changed" ]; then
  commit="$commit, with uncommitted changes to ${changed% }"
fi

export TMPDIR=/tmp
exec "$build_dir/bench/qmr-bench" --out-dir "$out_dir" --analysis "$root/bench/analysis.md" \
  --commit "$commit" --command "bash bench/run.sh${*:+ $*}" "$@"
