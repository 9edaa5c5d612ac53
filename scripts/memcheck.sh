#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs every end-to-end test with the tool under valgrind's memcheck (leaks included) and
# fails on any error. Slow (a couple of minutes); not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" full
"$root/scripts/build.sh" >/dev/null
logs=$(mktemp -d)
export LC_ALL=C TMPDIR=/tmp
# The tool starts slowly under valgrind: a quiet child is only given up on after two minutes.
export QMR_EMULATOR_QUIET_SECONDS=120
export QMR_E2E_WRAPPER="valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible \
--errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
--suppressions=$root/tests/emulator/umockdev-preload.supp --log-file=$logs/%p.log"
status=0
"$build_dir/tests/e2e/e2e_tests" || status=$?
runs=$(ls "$logs" | wc -l)
dirty=$(grep -L "ERROR SUMMARY: 0 errors" "$logs"/*.log || true)
echo "memcheck: $runs tool runs, logs in $logs"
if [ -n "$dirty" ] || [ "$status" -ne 0 ]; then
  echo "memcheck found errors in:" $dirty
  exit 1
fi
