#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs every end-to-end test (ctest's label "e2e") with the tool under valgrind's memcheck
# (leaks included) and fails on any error. Slow (minutes); not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" full
"$root/scripts/build.sh" >/dev/null
logs=$(mktemp -d)
# The tool starts slowly under valgrind: a quiet child is only given up on after two minutes.
export QMR_EMULATOR_QUIET_SECONDS=120
export QMR_E2E_WRAPPER="valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible \
--errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 \
--suppressions=$root/tests/emulator/umockdev-preload.supp --log-file=$logs/%p.log"
# One test a process, one more at once than there are cores: valgrind keeps a core busy, but
# each test also waits on its emulated labeler. ctest gives them the tests' environment.
status=0
ctest --test-dir "$build_dir" --output-on-failure -L '^e2e$' -j "$(($(nproc) + 1))" || status=$?
runs=$(find "$logs" -name '*.log' | wc -l)
dirty=$(grep -L "ERROR SUMMARY: 0 errors" "$logs"/*.log || true)
echo "memcheck: $runs tool runs, logs in $logs"
[ "$runs" -gt 0 ] || { echo "memcheck: no tool run was logged"; exit 1; }
if [ -n "$dirty" ] || [ "$status" -ne 0 ]; then
  echo "memcheck found errors in:" $dirty
  exit 1
fi
