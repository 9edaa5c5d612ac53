#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Load check, for people to run before trusting a change to the tests' timing (CI does not run
# it): builds once, then runs the test suite (scripts/test.sh) and the sanitizer suite
# (scripts/sanitize.sh) RUNS times in a row with BUSY CPU-bound processes beside them, so the
# load average stays well above the number of cores. Stops at the first failure.
#
#   bash scripts/stress-tests.sh [RUNS] [BUSY]     defaults: 5 runs, 4 busy processes per core
#
# The suites' output goes to $STRESS_LOG_DIR (default /tmp/qmr-stress), one file per suite
# and run; the last lines of a failing one are shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
busy=${2:-$(($(nproc) * 4))}
log_dir=${STRESS_LOG_DIR:-/tmp/qmr-stress}
mkdir -p "$log_dir"

echo "Building both suites first, without the extra load..."
bash "$root/scripts/build.sh" >"$log_dir/build.log" 2>&1
SANITIZE_TESTS='^$' bash "$root/scripts/sanitize.sh" >"$log_dir/build-asan.log" 2>&1

busy_pids=()
stop_busy() {
  [ ${#busy_pids[@]} -eq 0 ] || kill "${busy_pids[@]}" 2>/dev/null || true
}
trap stop_busy EXIT
for _ in $(seq "$busy"); do
  (while :; do :; done) &
  busy_pids+=($!)
done
load() { cut -d' ' -f1 /proc/loadavg; }
# The 1-minute average lags: wait until it shows most of the busy processes (at most 5 minutes),
# so the first run is measured at the load it really has.
echo "Started $busy busy processes on $(nproc) cores; letting the load average rise..."
for _ in $(seq 60); do
  awk -v load="$(load)" -v busy="$busy" 'BEGIN { exit !(load >= 0.9 * busy) }' && break
  sleep 5
done
loads=()
for run in $(seq "$runs"); do
  for suite in test sanitize; do
    log="$log_dir/run$run-$suite.log"
    start=$(date +%s)
    before=$(load)
    if ! bash "$root/scripts/$suite.sh" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "FAILED: run $run, $suite suite, load average $before at its start; log: $log"
      exit 1
    fi
    loads+=("$before" "$(load)")
    echo "run $run/$runs: $suite suite passed in $(($(date +%s) - start)) s," \
      "load average $before at its start, $(load) at its end"
  done
done
lowest=$(printf '%s\n' "${loads[@]}" | sort -n | head -n 1)
echo "All $runs runs of both suites passed; the 1-minute load average never fell below $lowest."
