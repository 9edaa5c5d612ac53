#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Static analysis of the project's own code: clang-format (style in .clang-format), clang-tidy
# (checks in .clang-tidy) and cppcheck. Fails on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" full
"$root/scripts/build.sh" >/dev/null
cd "$root"
mapfile -t formatted < <(git ls-files '*.cpp' '*.c' '*.h')
echo "clang-format: ${#formatted[@]} files"
clang-format --dry-run --Werror "${formatted[@]}"
# The files of the compilation database clang-tidy reads: the fuzz targets and the benchmark
# harness are built only on request, the installation test's C program by the test itself.
mapfile -t sources < <(git ls-files '*.cpp' '*.c' | while read -r file; do
  if grep -qF "\"file\": \"$root/$file\"" "$build_dir/compile_commands.json"; then echo "$file"; fi
done)
echo "clang-tidy: ${#sources[@]} files"
# One file per process, as many at once as there are cores.
tidy_status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build_dir" --quiet 2>/dev/null |
  tee /tmp/qmr-clang-tidy.log || tidy_status=$?
if [ "$tidy_status" -ne 0 ] || grep -qE '(warning|error):' /tmp/qmr-clang-tidy.log; then
  echo "clang-tidy found problems"
  exit 1
fi
echo "cppcheck"
# GLib's allocators abort rather than return NULL (the g_try_ ones, which can, are checked
# where they are used), so cppcheck 2.17's "if memory allocation fails" findings do not apply.
# Its note that it limits the branches it follows is no finding, yet fails the run.
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --inline-suppr --library=gtk \
  --enable=warning,performance,portability --suppress=missingIncludeSystem \
  --suppress=nullPointerOutOfMemory --suppress=nullPointerArithmeticOutOfMemory \
  --suppress=normalCheckLevelMaxBranches \
  -I include -I printer/include -I printer/prn_aps -I printer/prn_aps/vendor -I printer/prt \
  -I emulator -I gebeusbcontrol \
  printer gebeusbcontrol emulator
echo "lint: clean"
