#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# `cmake --install` into a fresh prefix: every file in its GNUInstallDirs place, the programs
# running from there (the vendor-library stand-in in a directory of its own, found by its
# soname through the loader's search path), and a C program built against the installed port
# layer with nothing but its pkg-config file.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in the cache"

expected=(
  bin/qmr-labeler
  bin/qmr-labeler-sim
  bin/qmr-labeler-support
  "$libdir/qmr-labeler/libgebeusbcontrol.so.1"
  "$libdir/qmr-labeler/libgebeusbcontrol.so.1.0.0"
  "$libdir/libprn_aps.so"
  "$libdir/libprn_aps.so.0"
  "$libdir/pkgconfig/prn_aps.pc"
  include/qmr-labeler/prn_aps.h
  include/qmr-labeler/qmr_error.h
  share/man/man1/qmr-labeler.1.gz
  share/man/man1/qmr-labeler-sim.1.gz
  share/man/man1/qmr-labeler-support.1.gz
  lib/udev/rules.d/70-qmr-labeler.rules
  share/metainfo/com.quolmar.qmr_labeler.metainfo.xml
  share/bash-completion/completions/qmr-labeler
  share/doc/qmr-labeler/README.md
  share/doc/qmr-labeler/qmr-labeler.schema.json
)
for file in "${expected[@]}"; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
standin_dir=$prefix/$libdir/qmr-labeler
# The SONAME links point at the real files.
[ "$(readlink "$standin_dir/libgebeusbcontrol.so.1")" = libgebeusbcontrol.so.1.0.0 ] ||
  fail "libgebeusbcontrol.so.1 -> $(readlink "$standin_dir/libgebeusbcontrol.so.1")"
[ -L "$prefix/$libdir/libprn_aps.so.0" ] || fail "libprn_aps.so.0 is no link"
# No stray file: everything installed is in the list above.
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
listed=$(printf '%s\n' "${expected[@]}" "$libdir/libprn_aps.so.$version" | sort)
[ "$actual" = "$listed" ] || fail "installed files differ: $(diff <(echo "$listed") <(echo "$actual"))"

# The installed programs run with nothing on LD_LIBRARY_PATH, and neither they nor the port
# layer link the vendor library or carry a run path: it is loaded when a GeBE printer is asked
# for.
unset LD_LIBRARY_PATH
for program in bin/qmr-labeler bin/qmr-labeler-sim bin/qmr-labeler-support \
  "$libdir/libprn_aps.so.0"; do
  dynamic=$(readelf -d "$prefix/$program")
  ! grep -q 'R.*PATH' <<<"$dynamic" || fail "$program has a run path"
  ! grep -q 'libgebeusbcontrol' <<<"$dynamic" || fail "$program links the vendor library"
done
"$prefix/bin/qmr-labeler" --help | grep -q -- '--calibrate_prt=n' || fail "--help"
[ "$("$prefix/bin/qmr-labeler" --version)" = "Quolmar labeler tools. Version $version." ] ||
  fail "--version"

"$prefix/bin/qmr-labeler-support" --help | grep -q -- '--keep-serials' || fail "support --help"

# The shared port layer exports the C calls alone.
exported=$(nm -D --defined-only "$prefix/$libdir/libprn_aps.so.0" | awk '$2 == "T" {print $3}' |
  sort)
[ -n "$exported" ] || fail "libprn_aps exports nothing"
others=$(grep -Ev '^(aps_.*|gebe_usb_status)$' <<<"$exported" || true)
[ -z "$others" ] || fail "libprn_aps exports more than its C calls: $others"
header_calls=$(grep -Eo '\b(aps|gebe)_[a-z_]*\(' "$prefix/include/qmr-labeler/prn_aps.h" |
  tr -d '(' | sort -u)
[ "$header_calls" = "$exported" ] ||
  fail "exports and header differ: $(diff <(echo "$header_calls") <(echo "$exported"))"

# The .pc file names the prefix it was installed to.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --variable=prefix prn_aps)" = "$prefix" ] || fail "prefix in prn_aps.pc"
[ "$(pkg-config --modversion prn_aps)" = "$version" ] || fail "version in prn_aps.pc"
consumer=$prefix/consumer
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$consumer" "$source/tests/packaging/pc_consumer.c" \
  $(pkg-config --cflags --libs prn_aps) -Wl,-rpath,"$prefix/$libdir" ||
  fail "a C program does not build against prn_aps.pc"

# Against an emulated APS mechanism it really talks to the device, and on an empty bus it gets
# the suite's not-found error.
sim=$prefix/bin/qmr-labeler-sim
out=$(TMPDIR=/tmp "$sim" --aps -- "$consumer") || fail "consumer with an APS: $out"
[ "$out" = "answer: APS MRS-TP        1.36" ] || fail "consumer with an APS printed '$out'"
status=0
out=$(TMPDIR=/tmp "$sim" --none -- "$consumer") || status=$?
[ "$status" -eq 2 ] || fail "consumer on an empty bus ended with $status: $out"

# The vendor library is looked up by its soname where the dynamic loader searches, which is
# how the maker's library takes the stand-in's place; here the prefix's stand-in is put there.
gebe=(--vendor 19db --device 4fdd)
out=$(TMPDIR=/tmp LD_LIBRARY_PATH=$standin_dir "$sim" --gebe -- "$prefix/bin/qmr-labeler" \
  "${gebe[@]}") || fail "the GeBE printer through the stand-in: $out"
grep -q '^Found device at 19db:4fdd\.$' <<<"$out" || fail "GeBE through the stand-in: $out"
# The installed support command runs the installed tool beside it (none is on PATH) for its
# archive of an emulated PRT printer.
archive=$prefix/support.tar.gz
out=$(TMPDIR=/tmp PATH=/usr/bin:/bin "$sim" --prt -- "$prefix/bin/qmr-labeler-support" \
  --output "$archive") || fail "the installed support command: $out"
grep -qx 'Labeler: PRT 2aaf:5562 at port 1-1 (bus 1, device 2)' <<<"$out" ||
  fail "the installed support command printed: $out"
[ "$(tar -xzOf "$archive" qmr-labeler-support/environment/version)" = \
  "Quolmar labeler tools. Version $version." ] || fail "the archive is not the installed tool's"
rm -f "$archive"
echo "install layout, run path, exports, pkg-config, a C consumer and the support command: ok"
