#!/usr/bin/env bash
# Installs the Debian packages (Debian 12) that one use of the project needs:
#   install-deps.sh demo      the tool and the emulator, enough for scripts/demo.sh
#   install-deps.sh package   the Debian packages: dpkg-buildpackage, debhelper, lintian
#   install-deps.sh full      (the default) everything: tests, sanitizers, valgrind, fuzzing,
#                             lint, the packages and their checks
#   install-deps.sh bench     what bench/run.sh adds: hyperfine, GNU time, python3
# Several sets may be named at once.
set -euo pipefail

demo=(
  build-essential cmake ninja-build pkg-config
  libglib2.0-dev libusb-1.0-0-dev
  umockdev libumockdev-dev
  libjson-glib-dev
)
package=(
  "${demo[@]}"
  dpkg-dev debhelper fakeroot lintian autopkgtest
  googletest libgtest-dev libgmock-dev udev bash-completion
)
full=(
  "${package[@]}"
  valgrind
  file groff-base man-db  # the man pages and the installed files' checks
  clang libclang-rt-14-dev clang-tidy clang-format cppcheck
  python3-jsonschema  # checks the --json documents against doc/qmr-labeler.schema.json
  ansible-core  # the Ansible collection's tests (tests/ansible)
)

[ $# -gt 0 ] || set -- full
packages=()
for set_name in "$@"; do
  case $set_name in
    demo) packages+=("${demo[@]}") ;;
    package) packages+=("${package[@]}") ;;
    full) packages+=("${full[@]}") ;;
    bench) packages+=("${demo[@]}" hyperfine time python3) ;;
    *) echo "usage: $0 [demo|package|full|bench]..." >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
echo "install-deps.sh: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
  "${missing[@]}"
