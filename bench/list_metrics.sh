#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What `qmr-labeler --list --metrics` costs against lsusb on the same emulated bus, with 1, 8
# and 32 labelers: one simulator run a size, inside it list_metrics_driver.py checks that
# every command lists every device, traces each once with strace, then times them in turn
# (lsusb, --list --metrics, --list; the order turning every round). Writes into bench/results/:
#   list-metrics.tsv           every timed run (size, round, command, wall, user and system
#                              ms, 1-minute load average before the round)
#   list-metrics-syscalls.tsv  one run of each command at each size under strace, and one under
#                              callgrind
#   list-metrics.csv, .md      the summary (the .md with the commit, date and load)
# Usage: list_metrics.sh [QMR_LABELER QMR_LABELER_SIM]   (default: the dev build in build/)
# REPS=N rounds a size (60); SIZES="1 8 32"; QMR_BENCH_OUT the output directory.
# A benchmark, not a test: nothing here runs under CTest; it builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/printer/prt/qmr-labeler}")
sim=$(realpath "${2:-$root/build/emulator/qmr-labeler-sim}")
out=${QMR_BENCH_OUT:-$root/bench/results}
reps=${REPS:-60}
read -r -a sizes <<<"${SIZES:-1 8 32}"
export LC_ALL=C TMPDIR=/tmp
# The listing asks no device anything, so only the driver's lines keep the simulator from
# taking it for a command that hangs; a wide margin for a loaded machine.
export QMR_EMULATOR_QUIET_SECONDS=300
for program in lsusb strace valgrind python3; do
  command -v "$program" >/dev/null || { echo "list_metrics.sh: needs $program" >&2; exit 2; }
done
mkdir -p "$out"
runs=$out/list-metrics.tsv calls=$out/list-metrics-syscalls.tsv
printf 'size\tround\tposition\tcommand\twall_ms\tuser_ms\tsys_ms\tload1\n' >"$runs"
printf 'size\tcommand\tsyscalls\tioctl\tioctl_tcgets\tnode_open\tnode_access\tsysfs_open\tsockets\tinstructions\n' \
  >"$calls"
work=$(mktemp -d /tmp/qmr-list-metrics-XXXXXX)
trap 'rm -rf "$work"' EXIT

commit=$(git -C "$root" rev-parse --short HEAD)
git -C "$root" diff --quiet HEAD -- printer include emulator || commit="$commit, with uncommitted changes"
{
  echo "- command: \`bash bench/list_metrics.sh\`, $reps rounds at each of ${sizes[*]} devices;" \
    "commit $commit"
  echo "- tool: $tool ($("$tool" --version | head -1), built $(date -u -r "$tool" '+%Y-%m-%d %H:%M UTC'));" \
    "$(lsusb --version 2>&1 | head -1)"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); host: $(nproc) CPUs, $(uname -r)"
  echo "- load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$work/run.md"

kinds=(prt aps gebe)
for size in "${sizes[@]}"; do
  # The three families in turn, each device with its own serial.
  labelers=()
  for ((i = 0; i < size; i++)); do
    labelers+=(--labeler "${kinds[i % 3]},serial=LM$(printf %03d "$i")")
  done
  "$sim" --trace "${labelers[@]}" -- python3 "$root/bench/list_metrics_driver.py" \
    --size "$size" --reps "$reps" --runs "$runs" --syscalls "$calls" "$tool" \
    >"$work/driver-$size.log" 2>"$work/trace-$size.log" || {
    cat "$work/driver-$size.log" "$work/trace-$size.log" >&2
    exit 1
  }
  tail -1 "$work/driver-$size.log"
  # What the devices saw over the whole run: one header line a device and nothing else when
  # no command opened one.
  events=$(grep -cv '^--- ' "$work/trace-$size.log" || true)
  echo "- $size devices: $events requests reached the emulated devices over the run (simulator's --trace)" \
    >>"$work/devices.md"
done

echo "- load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/run.md"
{
  cat "$work/run.md" "$work/devices.md"
  echo
  python3 "$root/bench/list_metrics_summary.py" "$runs" "$calls" "$out/list-metrics"
} >"$out/list-metrics.md"
cat "$out/list-metrics.md"
