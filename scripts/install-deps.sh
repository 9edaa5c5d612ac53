#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and demo the tool (Debian 12).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libglib2.0-dev libusb-1.0-0-dev
  umockdev libumockdev-dev
  googletest libgtest-dev libgmock-dev
  valgrind
  dpkg-dev file groff-base man-db udev bash-completion  # the package, its files and their checks
  clang libclang-rt-14-dev clang-tidy cppcheck
  hyperfine time python3  # bench/run.sh
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y "${missing[@]}"
