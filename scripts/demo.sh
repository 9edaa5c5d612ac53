#!/usr/bin/env bash
# Builds the tool and shows it at work against emulated labelers: no hardware needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null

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
