#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages with dpkg-buildpackage from a copy of the committed and changed
# files (dpkg-buildpackage writes its results next to the source tree), into build-deb/ (or
# $DEB_BUILD_DIR), then checks each one with lintian, failing on errors and warnings, and with
# tests/packaging/deb_test.sh.
# Prints the paths of the .deb files last, one a line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${DEB_BUILD_DIR:-$root/build-deb}
"$root/scripts/install-deps.sh" package
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
source_dir=$out/qmr-labeler-$version

rm -rf "$out"
mkdir -p "$source_dir"
# Tracked files and new ones not ignored, as they are in the work tree (deleted ones left out).
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done | xargs -0 cp -P --parents -t "$source_dir")
echo "package.sh: building the packages in $source_dir (a few minutes)" >&2
(cd "$source_dir" && DEB_BUILD_OPTIONS="parallel=${DEB_PARALLEL:-2} ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log" >&2; echo "package.sh: dpkg-buildpackage failed, log in $out/build.log" >&2; exit 1; }

echo "package.sh: lintian" >&2
lintian --fail-on error,warning --info --display-info "$out"/*.changes >&2
bash "$root/tests/packaging/deb_test.sh" "$out" >&2
ls "$out"/*.deb
