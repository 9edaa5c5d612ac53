#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the tool and the benchmark, then measures, into bench/results/:
#   runs.tsv, summary.md   every run against emulated labelers, the tool next to a bare C libusb
#                          client making the same transfers, timed from the device's record
#   startup.md             start-up on an empty emulated bus (hyperfine), instruction counts
#                          (callgrind) and peak memory (GNU time)
# A benchmark, not a test: nothing here runs under CTest. REPS=N sets the repetitions (7);
# QMR_BENCH_BUILD_DIR the build directory (/tmp/qmr-bench-build); QMR_BENCH_OUT the output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QMR_BENCH_BUILD_DIR:-/tmp/qmr-bench-build}
out=${QMR_BENCH_OUT:-$root/bench/results}
reps=${REPS:-7}

bash "$root/scripts/install-deps.sh" full bench
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
# Two jobs at most: the machine's two cores are shared with other work.
cmake --build "$build" -j2 --target qmr-bench

tool=$build/printer/prt/qmr-labeler
ref=$build/bench/qmr-bench-reference
sim=$build/emulator/qmr-labeler-sim
export LC_ALL=C TMPDIR=/tmp
mkdir -p "$out"
commit=$(git -C "$root" rev-parse --short HEAD)
git -C "$root" diff --quiet HEAD -- printer gebeusbcontrol emulator 'bench/*.c' 'bench/*.cpp' \
  'bench/*.h' || commit="$commit, with uncommitted changes"
{
  echo "- command: \`bash bench/run.sh\`, $reps repetitions; commit $commit"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); host: $(nproc) CPUs, $(uname -r)"
  echo "- load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/run.md"

"$build/bench/qmr-bench-runs" "$tool" "$ref" "$reps" >"$out/runs.tsv"
python3 "$root/bench/summarize.py" "$out/runs.tsv" >"$out/summary.md" || status=$?

# Start-up: the tool and the reference client set up libusb, search an empty bus and give up.
"$sim" --none -- hyperfine -N -i --style basic --warmup 5 --runs 60 \
  --export-markdown "$out/startup-time.md" \
  -n "qmr-labeler (looks for APS, then PRT)" "$tool" \
  -n "qmr-labeler --vendor 2aaf (one lookup)" "$tool --vendor 2aaf" \
  -n "reference client" "$ref 2aaf:5562" >/dev/null 2>&1

instructions() {  # millions, and the share of them under the dynamic loader's relocation
  local file
  file=$(mktemp)
  "$sim" --none -- valgrind --tool=callgrind --callgrind-out-file="$file" "$@" >/dev/null 2>&1 || true
  callgrind_annotate --inclusive=yes "$file" 2>/dev/null | awk '
    /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
    /_dl_relocate_object/ && !done { gsub(",", "", $1); under = $1; done = 1 }
    END { printf "%.2f | %.0f %%", total / 1e6, 100 * under / total }'
  rm -f "$file"
}
ident_prt="flush write 1d4942 gather write 1d4943 gather write 1d4941 gather write 1d4944 gather flush"
peak_kib() { "$sim" --prt -- /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
{
  echo "| program, empty bus | instructions (millions) | under \`_dl_relocate_object\` | shared objects | peak KiB, identifying the PRT |"
  echo "|---|---:|---:|---:|---:|"
  echo "| qmr-labeler | $(instructions "$tool") | $(ldd "$tool" | wc -l) | $(peak_kib "$tool") |"
  # shellcheck disable=SC2086 # the steps are words
  echo "| reference client | $(instructions "$ref" 2aaf:5562) | $(ldd "$ref" | wc -l) | $(peak_kib "$ref" 2aaf:5562 $ident_prt) |"
} >"$out/startup.md"

echo "- load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/run.md"
cat "$out/run.md" "$out/summary.md" "$out/startup-time.md" "$out/startup.md"
exit "${status:-0}"
