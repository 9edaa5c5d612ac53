#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages dpkg-buildpackage made (scripts/package.sh runs this after lintian): the
# split, each package's dependencies, the maintainer scripts, the contents, and the programs,
# man pages and completion working from the unpacked files. Nothing is installed on this
# machine (scripts/deb-install-check.sh does that with apt-get).
# Usage: deb_test.sh DIRECTORY-WITH-THE-DEBS
set -euo pipefail
debs=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

deb_of() {
  local found=("$debs/$1"_*_"$arch".deb)
  [ -f "${found[0]}" ] || fail "no package $1 in $debs"
  echo "${found[0]}"
}
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
contents() { dpkg-deb -c "$(deb_of "$1")"; }
has_file() { grep -q " \./$2\( -> .*\)\?$" <<<"$(contents "$1")" || fail "$1 lacks $2"; }

packages=(qmr-labeler libprn-aps0 libprn-aps-dev qmr-labeler-gebe-standin qmr-labeler-sim)
for package in "${packages[@]}"; do
  deb_of "$package" >/dev/null
  ! contents "$package" | grep -v ' root/root ' || fail "$package: files not owned by root"
done
[ "$(find "$debs" -name '*.deb' ! -name '*-dbgsym_*' | wc -l)" -eq ${#packages[@]} ] ||
  fail "more packages than the five: $(ls "$debs")"

# The tool pulls in neither the emulator's libraries nor development files, nor the vendor
# library, which it loads only for a GeBE printer.
depends=$(field qmr-labeler Depends)
for library in libc6 libglib2.0-0 libusb-1.0-0 libstdc++6; do
  # Debian 13 renamed some libraries for the 64-bit time_t transition (libglib2.0-0t64).
  [[ ", $depends" == *", $library (>= "* || ", $depends" == *", ${library}t64 (>= "* ]] ||
    fail "qmr-labeler Depends lacks $library: $depends"
done
if grep -Eq 'umockdev|-dev|gebe|prn-aps|json-glib' <<<"$depends"; then
  fail "qmr-labeler depends on more than it needs: $depends"
fi
[[ "$(field qmr-labeler-sim Depends)" == *"umockdev"* ]] || fail "qmr-labeler-sim lacks umockdev"
[[ "$(field libprn-aps-dev Depends)" == *"libprn-aps0 (= "* ]] || fail "libprn-aps-dev Depends"
[ "$(field libprn-aps0 Section)" = libs ] || fail "libprn-aps0 section"
[ "$(field libprn-aps-dev Section)" = libdevel ] || fail "libprn-aps-dev section"

has_file qmr-labeler usr/bin/qmr-labeler
has_file qmr-labeler usr/share/man/man1/qmr-labeler.1.gz
has_file qmr-labeler usr/lib/udev/rules.d/70-qmr-labeler.rules
has_file qmr-labeler usr/share/metainfo/com.quolmar.qmr_labeler.metainfo.xml
has_file qmr-labeler usr/share/bash-completion/completions/qmr-labeler
has_file libprn-aps0 "usr/lib/$multiarch/libprn_aps.so.0"
has_file libprn-aps-dev "usr/lib/$multiarch/libprn_aps.so"
has_file libprn-aps-dev "usr/lib/$multiarch/pkgconfig/prn_aps.pc"
has_file libprn-aps-dev usr/include/qmr-labeler/prn_aps.h
has_file qmr-labeler-gebe-standin "usr/lib/$multiarch/qmr-labeler/libgebeusbcontrol.so.1"
has_file qmr-labeler-sim usr/bin/qmr-labeler-sim
has_file qmr-labeler-sim usr/share/man/man1/qmr-labeler-sim.1.gz
grep -q '^-rw-r--r-- .* \./usr/lib/udev/rules.d/70-qmr-labeler.rules$' <<<"$(contents qmr-labeler)" ||
  fail "the udev rule's mode"

dpkg-deb -e "$(deb_of libprn-aps0)" "$work/lib-control"
grep -q '^libprn_aps.so.0 libprn-aps0 #MINVER#$' "$work/lib-control/symbols" || fail "symbols"
grep -qx 'activate-noawait ldconfig' "$work/lib-control/triggers" || fail "no ldconfig trigger"

# The maintainer scripts end well, and talk to udev only when it runs here; a stand-in udevadm
# records what they ask of it.
dpkg-deb -e "$(deb_of qmr-labeler)" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "$script missing or not executable"
  sh -n "$work/control/$script" || fail "$script: syntax"
done
mkdir "$work/stub"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/udevadm.calls" >"$work/stub/udevadm"
chmod +x "$work/stub/udevadm"
PATH=$work/stub:$PATH "$work/control/postinst" configure || fail "postinst configure"
PATH=$work/stub:$PATH "$work/control/postrm" remove || fail "postrm remove"
PATH=$work/stub:$PATH "$work/control/postrm" upgrade || fail "postrm upgrade"
calls=$(cat "$work/udevadm.calls" 2>/dev/null || true)
expected=""
if [ -S /run/udev/control ]; then
  expected="control --reload-rules
trigger --action=change --subsystem-match=usb --attr-match=idVendor=1ad4
trigger --action=change --subsystem-match=usb --attr-match=idVendor=2aaf
trigger --action=change --subsystem-match=usb --attr-match=idVendor=19db
control --reload-rules"
fi
[ "$calls" = "$expected" ] || fail "udevadm calls: '$calls', expected '$expected'"

# All five unpacked into one tree: the programs run from it.
for package in "${packages[@]}"; do
  dpkg-deb -x "$(deb_of "$package")" "$work/root"
done
unset LD_LIBRARY_PATH
export TMPDIR=/tmp
tool=$work/root/usr/bin/qmr-labeler
sim=$work/root/usr/bin/qmr-labeler-sim
version=$(field qmr-labeler Version)
"$tool" --help | grep -q -- '-C, --calibrate_prt=n' || fail "--help from the package"
[ "$("$tool" --version)" = "Quolmar labeler tools. Version $version." ] || fail "--version"
out=$("$sim" --prt -- "$tool" --write "1d 49 41") || fail "against an emulated PRT: $out"
grep -q 'Answer: < 0x31 0x2e 0x30 0x2e 0x31 0x37 >' <<<"$out" || fail "packaged tool output: $out"
# Unpacked, the stand-in is not where the port layer falls back to: the loader's path finds it.
out=$(LD_LIBRARY_PATH=$work/root/usr/lib/$multiarch/qmr-labeler "$sim" --gebe -- "$tool" \
  --vendor 19db --device 4fdd) || fail "GeBE through the packaged stand-in: $out"
grep -q '^Found device at 19db:4fdd\.$' <<<"$out" || fail "GeBE output: $out"
grep -q "prefix=/usr$" "$work/root/usr/lib/$multiarch/pkgconfig/prn_aps.pc" || fail "prn_aps.pc"

for page in qmr-labeler qmr-labeler-sim; do
  man_err=$(MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/$page.1.gz" \
    2>&1 >"$work/man.txt") || fail "man $page: $man_err"
  [ -z "$man_err" ] || fail "man $page warnings: $man_err"
  grep -q "^${page^^}(1)" "$work/man.txt" || fail "man page heading of $page"
done
bash -n "$work/root/usr/share/bash-completion/completions/qmr-labeler" || fail "completion syntax"
echo "packages in $debs: split, dependencies, scripts, contents and the unpacked programs: ok"
