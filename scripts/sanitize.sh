#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs the unit, emulator and end-to-end tests there. The tool runs under umockdev's preload,
# so the ASan runtime is preloaded first for every test process and the tools they start.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/install-deps.sh" full
(cd "$root" && cmake --preset asan -B "$build_dir" >/dev/null)
cmake --build "$build_dir"
export LD_PRELOAD
LD_PRELOAD=$(gcc -print-file-name=libasan.so)
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Only our own programs run under the preloaded runtime: the packaging checks, the Ansible
# collection's tests and the metrics' checks start system tools (Python, Ansible, promtool, the
# node exporter) that are not built for it.
# As in test.sh, twice as many tests at once as there are cores: most of them wait.
ctest --test-dir "$build_dir" --output-on-failure -j "$(($(nproc) * 2))" -R "${SANITIZE_TESTS:-.}" \
  -E "${SANITIZE_EXCLUDE:-^(package|ansible|metrics)\\.}"
