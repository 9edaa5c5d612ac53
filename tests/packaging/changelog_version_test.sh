#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian changelog and the build carry the same version (the tool prints the build's).
# Usage: changelog_version_test.sh SOURCE_DIR VERSION
set -euo pipefail
changelog=$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version)
[ "$changelog" = "$2" ] || { echo "FAIL: debian/changelog has $changelog, the build $2" >&2; exit 1; }
echo "debian/changelog version $changelog: ok"
