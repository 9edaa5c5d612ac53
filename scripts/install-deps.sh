#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages (Debian 12 or 13) that one use of the project needs:
#   install-deps.sh demo      the tool and the emulator, enough for scripts/demo.sh
#   install-deps.sh package   the Debian packages: dpkg-buildpackage, debhelper, lintian
#   install-deps.sh full      (the default) everything: tests, sanitizers, valgrind, fuzzing,
#                             lint, the packages and their checks
#   install-deps.sh bench     what bench/ adds: hyperfine, GNU time, python3, lsusb (usbutils),
#                             strace, valgrind
#   install-deps.sh kernel-bed   what scripts/kernel-usb.sh adds: QEMU, busybox, cpio
#   install-deps.sh fresh-system what scripts/fresh-debian.sh adds: debootstrap
# Several sets may be named at once. Versions are the release's own: the clang runtime is the
# one of the clang that `clang` installs. A package the release does not have stops the script
# before anything is installed.
# CI installs what all its stages need once, as its first stage, and then sets
# QMR_DEPS_INSTALLED=1: the stage scripts' own calls return at once.
set -euo pipefail
[ "${QMR_DEPS_INSTALLED:-}" != 1 ] || exit 0

demo=(
  build-essential cmake ninja-build pkg-config
  libglib2.0-dev libusb-1.0-0-dev
  umockdev libumockdev-dev
  nlohmann-json3-dev
  libarchive-dev  # the support archive: qmr-labeler-support writes it, qmr-labeler-sim reads it
)
package=(
  "${demo[@]}"
  libjson-glib-dev  # the tests read the tool's JSON with a parser other than the writer's
  dpkg-dev debhelper fakeroot lintian autopkgtest
  googletest libgtest-dev libgmock-dev udev bash-completion
)
full=(
  "${package[@]}"
  valgrind
  ccache  # the presets dev, asan and fuzz compile through it
  file groff-base man-db  # the man pages and the installed files' checks
  clang clang-tidy clang-format cppcheck
  python3-jsonschema  # checks the --json documents against doc/qmr-labeler.schema.json
  ansible-core  # the Ansible collection's tests (tests/ansible)
  python3-apt  # its metrics playbook's apt module, in the installation check
  yamllint pycodestyle  # the collection's lint (tests/ansible/lint.sh)
  prometheus prometheus-node-exporter  # promtool, and the exporter the metrics are served by
  acl systemd  # the metrics package's postinst (setfacl); systemd-analyze checks its units
)

[ $# -gt 0 ] || set -- full
packages=()
want_clang_runtime=false
for set_name in "$@"; do
  case $set_name in
    demo) packages+=("${demo[@]}") ;;
    package) packages+=("${package[@]}") ;;
    full) packages+=("${full[@]}"); want_clang_runtime=true ;;
    bench) packages+=("${demo[@]}" hyperfine time python3 usbutils strace valgrind) ;;
    kernel-bed) packages+=(qemu-system-x86 busybox-static cpio g++ libc6-dev) ;;
    fresh-system) packages+=(debootstrap) ;;
    *) echo "usage: $0 [demo|package|full|bench|kernel-bed|fresh-system]..." >&2; exit 2 ;;
  esac
done

release=$(. /etc/os-release && echo "Debian ${VERSION_ID:-} (${VERSION_CODENAME:-unknown})")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The compiler runtime (sanitizers, libFuzzer) of the clang that the package `clang` stands
# for: clang-N gives libclang-rt-N-dev. Read from the installed package, else from the lists.
clang_runtime() {
  local depends
  if installed clang; then
    depends=$(dpkg-query -W -f='${Depends}' clang)
  else
    depends=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p')
  fi
  local major
  major=$(grep -o 'clang-[0-9][0-9]*' <<<"$depends" | head -n 1 | cut -d- -f2)
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
}

missing_of() {
  local package
  for package in "$@"; do
    installed "$package" || echo "$package"
  done
}

runtime=""
if $want_clang_runtime && installed clang; then
  runtime=$(clang_runtime)
  packages+=("$runtime")
fi
mapfile -t missing < <(missing_of "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
if $want_clang_runtime && [ -z "$runtime" ]; then
  runtime=$(clang_runtime) || {
    echo "install-deps.sh: $release has no package clang naming its clang version" >&2
    exit 1
  }
  installed "$runtime" || missing+=("$runtime")
fi
for package in "${missing[@]}"; do
  candidate=$(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    echo "install-deps.sh: $release has no package $package" >&2
    exit 1
  fi
done
echo "install-deps.sh: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
  "${missing[@]}"
