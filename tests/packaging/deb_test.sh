#!/usr/bin/env bash
# The Debian package CPack makes: its control fields, maintainer scripts and contents, and the
# tool, man page and completion working from the unpacked files. Nothing is installed on this
# machine (scripts/deb-install-check.sh does that with apt-get).
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/out/qmr-labeler_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qmr-labeler ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# Depends comes from dpkg-shlibdeps: versioned entries for the system libraries the programs
# link, and none for the vendor library, which the package carries itself.
depends=$(field Depends)
for library in libc6 libglib2.0-0 libusb-1.0-0 libstdc++6 libumockdev0; do
  [[ ", $depends" == *", $library (>= "* ]] || fail "Depends lacks a versioned $library: $depends"
done
! grep -q gebe <<<"$depends" || fail "Depends names the shipped vendor library: $depends"

dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  path=$work/control/$script
  [ -x "$path" ] || fail "$script missing or not executable"
  sh -n "$path" || fail "$script: syntax"
  grep -q 'udevadm control --reload-rules' "$path" || fail "$script does not reload the rules"
done
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"
grep -q "^libprn_aps 0 qmr-labeler" "$work/control/shlibs" || fail "shlibs: libprn_aps"
grep -q "^libgebeusbcontrol 1 qmr-labeler" "$work/control/shlibs" || fail "shlibs: vendor library"

# The maintainer scripts end well, and talk to udev only when it runs here; a stand-in udevadm
# records what they ask of it.
mkdir "$work/stub"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/udevadm.calls" >"$work/stub/udevadm"
chmod +x "$work/stub/udevadm"
PATH=$work/stub:$PATH "$work/control/postinst" configure || fail "postinst configure"
PATH=$work/stub:$PATH "$work/control/postrm" remove || fail "postrm remove"
PATH=$work/stub:$PATH "$work/control/postrm" upgrade || fail "postrm upgrade"
calls=$(cat "$work/udevadm.calls" 2>/dev/null || true)
if [ -S /run/udev/control ]; then
  expected="control --reload-rules
trigger --action=change --subsystem-match=usb --attr-match=idVendor=1ad4
trigger --action=change --subsystem-match=usb --attr-match=idVendor=2aaf
trigger --action=change --subsystem-match=usb --attr-match=idVendor=19db
control --reload-rules"
else
  expected=""
fi
[ "$calls" = "$expected" ] || fail "udevadm calls: '$calls', expected '$expected'"

contents=$(dpkg-deb -c "$deb")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
for file in usr/bin/qmr-labeler usr/bin/qmr-labeler-sim usr/share/man/man1/qmr-labeler.1.gz \
  usr/lib/udev/rules.d/70-qmr-labeler.rules usr/share/bash-completion/completions/qmr-labeler \
  "usr/$libdir/libgebeusbcontrol.so.1" "usr/$libdir/libprn_aps.so.0" \
  "usr/$libdir/pkgconfig/prn_aps.pc" usr/include/qmr-labeler/prn_aps.h; do
  grep -q " \./$file\( -> .*\)\?$" <<<"$contents" || fail "$file is not in the package"
done
! grep -v ' root/root ' <<<"$contents" || fail "files not owned by root"
grep -q '^-rw-r--r-- .* \./usr/lib/udev/rules.d/70-qmr-labeler.rules$' <<<"$contents" ||
  fail "the udev rule's mode"

dpkg-deb -x "$deb" "$work/root"
unset LD_LIBRARY_PATH
tool=$work/root/usr/bin/qmr-labeler
"$tool" --help >"$work/help.txt" || fail "--help from the package"
grep -q -- '-C, --calibrate_prt=n' "$work/help.txt" || fail "--help text"
[ "$("$tool" --version)" = "Quolmar labeler tools. Version $version." ] || fail "--version"
out=$(TMPDIR=/tmp "$work/root/usr/bin/qmr-labeler-sim" --prt -- "$tool" --write "1d 49 41") ||
  fail "the packaged tool against an emulated PRT: $out"
grep -q 'Answer: < 0x31 0x2e 0x30 0x2e 0x31 0x37 >' <<<"$out" || fail "packaged tool output: $out"
grep -q "prefix=/usr$" "$work/root/usr/$libdir/pkgconfig/prn_aps.pc" || fail "prn_aps.pc prefix"

man_err=$(MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/qmr-labeler.1.gz" \
  2>&1 >"$work/man.txt") || fail "man: $man_err"
[ -z "$man_err" ] || fail "man warnings: $man_err"
grep -q '^QMR-LABELER(1)' "$work/man.txt" || fail "man page heading"
bash -n "$work/root/usr/share/bash-completion/completions/qmr-labeler" || fail "completion syntax"
echo "package $(basename "$deb"): fields, scripts, contents and the unpacked tool: ok"
