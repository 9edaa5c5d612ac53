#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: every file in its GNUInstallDirs place, the programs
# running from there (they find the vendor library through their run path), and a C program
# built against the installed port layer with nothing but its pkg-config file.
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
  "$libdir/libgebeusbcontrol.so.1"
  "$libdir/libgebeusbcontrol.so.1.0.0"
  "$libdir/libprn_aps.so"
  "$libdir/libprn_aps.so.0"
  "$libdir/pkgconfig/prn_aps.pc"
  include/qmr-labeler/prn_aps.h
  include/qmr-labeler/qmr_error.h
  share/man/man1/qmr-labeler.1.gz
  lib/udev/rules.d/70-qmr-labeler.rules
  share/bash-completion/completions/qmr-labeler
  share/doc/qmr-labeler/README.md
)
for file in "${expected[@]}"; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
# The vendor library's development link belongs to no installed header.
[ ! -e "$prefix/$libdir/libgebeusbcontrol.so" ] || fail "libgebeusbcontrol.so installed"
# The SONAME links point at the real files.
[ "$(readlink "$prefix/$libdir/libgebeusbcontrol.so.1")" = libgebeusbcontrol.so.1.0.0 ] ||
  fail "libgebeusbcontrol.so.1 -> $(readlink "$prefix/$libdir/libgebeusbcontrol.so.1")"
[ -L "$prefix/$libdir/libprn_aps.so.0" ] || fail "libprn_aps.so.0 is no link"
# No stray file: everything installed is in the list above.
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
listed=$(printf '%s\n' "${expected[@]}" "$libdir/libprn_aps.so.$version" | sort)
[ "$actual" = "$listed" ] || fail "installed files differ: $(diff <(echo "$listed") <(echo "$actual"))"

# The installed tool runs with nothing on LD_LIBRARY_PATH, the vendor library from the prefix.
unset LD_LIBRARY_PATH
runpath=$(readelf -d "$prefix/bin/qmr-labeler" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "qmr-labeler run path is '$runpath'"
resolved=$(ldd "$prefix/bin/qmr-labeler" | sed -n 's/.*libgebeusbcontrol.so.1 => \([^ ]*\).*/\1/p')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$prefix/$libdir/libgebeusbcontrol.so.1.0.0")" ] ||
  fail "qmr-labeler loads the vendor library from '$resolved'"
"$prefix/bin/qmr-labeler" --help | grep -q -- '--calibrate_prt=n' || fail "--help"
[ "$("$prefix/bin/qmr-labeler" --version)" = "Quolmar labeler tools. Version $version." ] ||
  fail "--version"

# The shared port layer exports the C calls alone.
exported=$(nm -D --defined-only "$prefix/$libdir/libprn_aps.so.0" | awk '$2 == "T" {print $3}' |
  sort)
[ -n "$exported" ] || fail "libprn_aps exports nothing"
others=$(grep -v '^aps_' <<<"$exported" || true)
[ -z "$others" ] || fail "libprn_aps exports more than aps_*: $others"
header_calls=$(grep -o '\baps_[a-z_]*(' "$prefix/include/qmr-labeler/prn_aps.h" | tr -d '(' |
  sort -u)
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
echo "install layout, run path, exports, pkg-config and a C consumer: ok"
