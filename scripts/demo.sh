#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the tool and the emulator, and shows the tool at work against emulated labelers: no
# hardware needed. Installs only what that takes (install-deps.sh demo) and builds into
# build-demo/ (or $DEMO_BUILD_DIR), apart from a developer's build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${DEMO_BUILD_DIR:-$root/build-demo}

echo "demo: checking the Debian packages the demo needs (compiler, CMake, GLib, libusb, umockdev)"
"$root/scripts/install-deps.sh" demo
echo "demo: configuring the build in $build_dir"
(cd "$root" && cmake --preset demo -B "$build_dir" >/dev/null)
echo "demo: compiling the tool and the emulator (a minute or two on a small machine)"
# One line per step, e.g. "  [3/21] printer/prt/options.cpp"; the whole log if it fails.
log=$build_dir/demo-build.log
if ! cmake --build "$build_dir" --target qmr-labeler qmr-labeler-sim 2>&1 | tee "$log" |
  sed -un 's|^\(\[[0-9]*/[0-9]*\]\) Building C[X]* object \(.*/\)\?CMakeFiles/[^/]*\.dir/\(.*\)\.o$|  \1 \2\3|p
           s|^\(\[[0-9]*/[0-9]*\]\) Linking .* \([^ ]*\)$|  \1 linking \2|p'; then
  echo "demo: the build failed; its log is $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "demo: built; the runs follow"

export TMPDIR=/tmp
tool=$build_dir/printer/prt/qmr-labeler
sim=$build_dir/emulator/qmr-labeler-sim

bold='' plain=''
[ -t 1 ] && bold=$'\033[1m' plain=$'\033[0m'

# step DEVICE-OPTIONS TOOL-ARGS...; the operator's answers, if any, come from $answers.
answers=''
step() {
  local device=$1
  shift
  printf '\n%s== %s%s\n$ qmr-labeler' "$bold" "$title" "$plain"
  [ $# -eq 0 ] || printf ' %q' "$@"
  [ -z "$answers" ] || printf '    (the operator types: %q)' "$answers"
  printf '\n'
  set +e
  printf '%s' "$answers" | "$sim" $device -- "$tool" "$@"
  printf '(exit status %d)\n' "${PIPESTATUS[1]}"
  set -e
  answers=''
}

title="An APS printing mechanism: identity and firmware"
step --aps
title="A PRT label printer: identity, then a raw command and its answer"
step --prt --write "1d 49 41"
title="Feed to the next label, with the bytes the printer received"
step "--prt --trace" --label
title="The head width needs PRT firmware revision 16 or later: revision 15 refuses"
step "--prt --firmware 1.0.15" --head 1
title="Set the PRT print head to 80 mm: setting mode, write, read back (firmware 1.0.17)"
step "--prt --firmware 1.0.17" --head 1
title="APS mark-sensor calibration (firmware 1.37): Enter, Enter, keep 120, then measure a label"
answers=$'\n\n\ny\n'
step "--aps --firmware 1.37" --calibrate
title="Nothing attached"
step --none
title="Reset (no identification, exit status 255)"
step --aps --reset
