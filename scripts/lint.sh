#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Static analysis of the project's own code: clang-format (style in .clang-format), cppcheck
# and clang-tidy (checks in .clang-tidy), or those of them named. Fails on any finding.
#   lint.sh [clang-format] [cppcheck] [clang-tidy]
# clang-tidy reads the compilation database of the build in build/ (or $BUILD_DIR), which it
# makes first with scripts/build.sh; the other two need no build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
[ $# -gt 0 ] || set -- clang-format cppcheck clang-tidy
for tool in "$@"; do
  case $tool in
    clang-format | cppcheck | clang-tidy) ;;
    *) echo "usage: $0 [clang-format] [cppcheck] [clang-tidy]" >&2; exit 2 ;;
  esac
done
tools=" $* "
"$root/scripts/install-deps.sh" full
cd "$root"
version() { "$1" --version | grep -o '[0-9][0-9]*\.[0-9][0-9.]*' | head -n 1; }

if [[ $tools == *" clang-format "* ]]; then
  mapfile -t formatted < <(git ls-files '*.cpp' '*.c' '*.h')
  echo "clang-format $(version clang-format): ${#formatted[@]} files"
  clang-format --dry-run --Werror "${formatted[@]}"
fi

if [[ $tools == *" cppcheck "* ]]; then
  echo "cppcheck $(version cppcheck)"
  # GLib's allocators abort rather than return NULL (the g_try_ ones, which can, are checked
  # where they are used), so cppcheck 2.17's "if memory allocation fails" findings do not
  # apply. Its note that it limits the branches it follows is no finding, yet fails the run.
  cppcheck --quiet --error-exitcode=1 -j "$(nproc)" --std=c++20 --language=c++ --inline-suppr \
    --library=gtk --enable=warning,performance,portability --suppress=missingIncludeSystem \
    --suppress=nullPointerOutOfMemory --suppress=nullPointerArithmeticOutOfMemory \
    --suppress=normalCheckLevelMaxBranches \
    -I include -I printer/include -I printer/prn_aps -I printer/prn_aps/vendor -I printer/prt \
    -I emulator -I gebeusbcontrol \
    printer gebeusbcontrol emulator
fi

if [[ $tools == *" clang-tidy "* ]]; then
  "$root/scripts/build.sh" >/dev/null
  # The files of the compilation database clang-tidy reads: the fuzz targets and the benchmark
  # harness are built only on request, the installation test's C program by the test itself.
  mapfile -t sources < <(git ls-files '*.cpp' '*.c' | while read -r file; do
    if grep -qF "\"file\": \"$root/$file\"" "$build_dir/compile_commands.json"; then echo "$file"; fi
  done)
  echo "clang-tidy $(version clang-tidy): ${#sources[@]} files"
  # One file per process, as many at once as there are cores. The static analyzer
  # (clang-analyzer-*) spends most of its time on gtest's large generated functions and looks
  # for faults of the code that runs: the tests' own files get every other check.
  log=$(mktemp)
  tidy_status=0
  for source in "${sources[@]}"; do
    case $source in
      tests/*) printf '%s\0' --checks=-clang-analyzer-* "$source" ;;
      *) printf '%s\0' --checks= "$source" ;;
    esac
  done |
    xargs -0 -n 2 -P "$(nproc)" clang-tidy -p "$build_dir" --quiet 2>/dev/null |
    tee "$log" || tidy_status=$?
  if [ "$tidy_status" -ne 0 ] || grep -qE '(warning|error):' "$log"; then
    echo "clang-tidy found problems"
    exit 1
  fi
  rm -f "$log"
fi
echo "lint: clean"
