#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 60),
# starting from the seed corpus in fuzz/corpus. Prints executions and coverage per target.
# Findings are written to build-fuzz/findings/ and make the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
"$root/scripts/install-deps.sh" full
(cd "$root" && cmake --preset fuzz -B "$build_dir" >/dev/null)
mapfile -t all_seeds < <(printf '%s\n' "$root"/fuzz/corpus/*/)
# The targets alone: the preset's other programs are built, and tested, by the other presets.
targets=()
for seeds in "${all_seeds[@]}"; do targets+=("$(basename "$seeds")_fuzz"); done
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null
findings=$build_dir/findings
mkdir -p "$findings"
# Each target is one process on one core: as many run at once as there are cores, each for the
# whole SECONDS.
fuzz_one() {
  local seeds=$1 target corpus log
  target=$(basename "$seeds")
  corpus=$build_dir/corpus/$target
  log=$build_dir/$target.log
  mkdir -p "$corpus"
  local status=0
  "$build_dir/fuzz/${target}_fuzz" "$corpus" "$seeds" -max_total_time="$seconds" \
    -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$log" 2>&1 || status=$?
  echo "$status" >"$build_dir/$target.status"
}
rm -f "$build_dir"/*.status
for seeds in "${all_seeds[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  fuzz_one "$seeds" &
done
wait
status=0
printf '%-14s %12s %8s %8s %s\n' target executions cov ft result
for seeds in "${all_seeds[@]}"; do
  target=$(basename "$seeds")
  log=$build_dir/$target.log
  result=clean
  [ "$(cat "$build_dir/$target.status" 2>/dev/null)" = 0 ] || { result=FINDING; status=1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  done_line=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  printf '%-14s %12s %8s %8s %s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $status
