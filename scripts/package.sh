#!/usr/bin/env bash
# Builds the Debian package (qmr-labeler_VERSION_ARCH.deb) into build-deb/ (or $DEB_BUILD_DIR):
# prefix /usr, so the libraries go to the multiarch directory; programs stripped by CPack.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${DEB_BUILD_DIR:-$root/build-deb}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DQMR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir"
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/qmr-labeler_*.deb
