#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages dpkg-buildpackage made (scripts/package.sh runs this after lintian): the
# split, each package's dependencies, the maintainer scripts, the contents, and the programs,
# man pages and completion working from the unpacked files. Nothing is installed on this
# machine (scripts/deb-install-check.sh does that with apt-get).
# Usage: deb_test.sh DIRECTORY-WITH-THE-DEBS
set -euo pipefail
debs=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

deb_of() {
  local deb
  for deb in "$debs/$1"_*_"$arch".deb "$debs/$1"_*_all.deb; do
    [ ! -f "$deb" ] || { echo "$deb"; return; }
  done
  fail "no package $1 in $debs"
}
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
contents() { dpkg-deb -c "$(deb_of "$1")"; }
has_file() { grep -q " \./$2\( -> .*\)\?$" <<<"$(contents "$1")" || fail "$1 lacks $2"; }

packages=(qmr-labeler libprn-aps0 libprn-aps-dev qmr-labeler-gebe-standin qmr-labeler-sim
  qmr-labeler-metrics)
for package in "${packages[@]}"; do
  deb_of "$package" >/dev/null
  ! contents "$package" | grep -v ' root/root ' || fail "$package: files not owned by root"
done
[ "$(find "$debs" -name '*.deb' ! -name '*-dbgsym_*' | wc -l)" -eq ${#packages[@]} ] ||
  fail "more packages than the ${#packages[@]}: $(ls "$debs")"

# The tool pulls in neither the emulator's libraries nor development files, nor the vendor
# library, which it loads only for a GeBE printer; the support command writes its archive with
# libarchive, and its umockdev-record is only suggested.
depends=$(field qmr-labeler Depends)
for library in libc6 libglib2.0-0 libusb-1.0-0 libstdc++6 libarchive13; do
  # Debian 13 renamed some libraries for the 64-bit time_t transition (libglib2.0-0t64).
  [[ ", $depends" == *", $library (>= "* || ", $depends" == *", ${library}t64 (>= "* ]] ||
    fail "qmr-labeler Depends lacks $library: $depends"
done
if grep -Eq 'umockdev|-dev|gebe|prn-aps|json-glib' <<<"$depends"; then
  fail "qmr-labeler depends on more than it needs: $depends"
fi
[[ ", $(field qmr-labeler Suggests)," == *", umockdev,"* ]] ||
  fail "qmr-labeler does not suggest umockdev: $(field qmr-labeler Suggests)"
! grep -q umockdev <<<"$(field qmr-labeler Recommends)" || fail "qmr-labeler recommends umockdev"
[[ "$(field qmr-labeler-sim Depends)" == *"umockdev"* ]] || fail "qmr-labeler-sim lacks umockdev"
[[ "$(field libprn-aps-dev Depends)" == *"libprn-aps0 (= "* ]] || fail "libprn-aps-dev Depends"
[ "$(field libprn-aps0 Section)" = libs ] || fail "libprn-aps0 section"
[ "$(field libprn-aps-dev Section)" = libdevel ] || fail "libprn-aps-dev section"

has_file qmr-labeler usr/bin/qmr-labeler
has_file qmr-labeler usr/share/man/man1/qmr-labeler.1.gz
has_file qmr-labeler usr/bin/qmr-labeler-support
has_file qmr-labeler usr/share/man/man1/qmr-labeler-support.1.gz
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

# The metrics: the units where the release's debhelper puts them (lib/ on Debian 12, usr/lib/
# later), the user, the udev rule after the access rule, the alert rules; and nothing of the
# node exporter's directory, which postinst makes only when it is missing.
[ "$(field qmr-labeler-metrics Architecture)" = all ] || fail "qmr-labeler-metrics is not arch all"
metrics_depends=$(field qmr-labeler-metrics Depends)
for needed in acl "qmr-labeler (>= $(field qmr-labeler Version))" \
  "systemd | systemd-standalone-sysusers | systemd-sysusers"; do
  [[ ", $metrics_depends," == *", $needed,"* ]] ||
    fail "qmr-labeler-metrics Depends lacks $needed: $metrics_depends"
done
[ "$(field qmr-labeler-metrics Recommends)" = prometheus-node-exporter ] ||
  fail "qmr-labeler-metrics Recommends: $(field qmr-labeler-metrics Recommends)"
metrics_files=$(contents qmr-labeler-metrics | sed -n 's/^-rw-r--r-- .* \.\/\(.*\)$/\1/p' |
  grep -v '^usr/share/doc/' | sort)
unit_dir=$(sed -n 's#^\(.*lib/systemd/system\)/qmr-labeler-metrics.timer$#\1#p' <<<"$metrics_files")
[[ "$unit_dir" =~ ^(usr/)?lib/systemd/system$ ]] || fail "no timer in a unit directory: $metrics_files"
expected_files=$(printf '%s\n' "$unit_dir/qmr-labeler-metrics.service" \
  "$unit_dir/qmr-labeler-metrics.timer" usr/lib/sysusers.d/qmr-labeler-metrics.conf \
  usr/lib/udev/rules.d/71-qmr-labeler-metrics.rules \
  usr/share/qmr-labeler-metrics/qmr-labeler-alerts.yml | sort)
[ "$metrics_files" = "$expected_files" ] ||
  fail "qmr-labeler-metrics has (mode 0644, besides its docs): $metrics_files"
! contents qmr-labeler-metrics | grep -q ' \./var/' || fail "qmr-labeler-metrics ships under /var"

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

# The metrics package's scripts, with the textfile directory moved into a scratch tree and the
# programs that would change this system (users, ACLs, udev, systemd) replaced by stand-ins
# that record their calls; mkdir, rm and rmdir are the real ones, in the scratch tree.
dpkg-deb -e "$(deb_of qmr-labeler-metrics)" "$work/metrics-control"
scratch=$work/scratch
for script in postinst prerm postrm; do
  [ -x "$work/metrics-control/$script" ] || fail "metrics $script missing or not executable"
  sh -n "$work/metrics-control/$script" || fail "metrics $script: syntax"
  sed "s#/var/lib/prometheus#$scratch/var/lib/prometheus#g" "$work/metrics-control/$script" \
    >"$work/metrics-$script"
done
grep -q "textfile_dir=$scratch/" "$work/metrics-postinst" || fail "postinst names no textfile_dir"
mkdir "$work/metrics-stub"
for program in systemd-sysusers setfacl udevadm deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "${FAILING_STUB-}" != %s ]\n' "$program" \
    "$work/metrics.calls" "$program" >"$work/metrics-stub/$program"
  chmod +x "$work/metrics-stub/$program"
done
# dpkg-query -S: the directories of the scratch tree belong to no package unless listed here.
printf '#!/bin/sh\n[ "$1" = -S ] && grep -qxF -- "$2" "%s" 2>/dev/null\n' "$work/owned" \
  >"$work/metrics-stub/dpkg-query"
chmod +x "$work/metrics-stub/dpkg-query"
metrics_script() {
  : >"$work/metrics.calls"
  PATH=$work/metrics-stub:$PATH sh "$work/metrics-$1" "${@:2}" 2>"$work/metrics.err" ||
    fail "metrics $1 $2: $(cat "$work/metrics.err")"
}
called() { grep -qxF -- "$1" "$work/metrics.calls" || fail "$2: no call '$1' in: $(cat "$work/metrics.calls")"; }
textfile=$scratch/var/lib/prometheus/node-exporter

metrics_script postinst configure
[ "$(stat -c %a "$textfile")" = 755 ] || fail "postinst made the textfile directory $(stat -c %a "$textfile")"
called "systemd-sysusers qmr-labeler-metrics.conf" postinst
called "setfacl -m u:qmr-labeler-metrics:rwx $textfile" postinst
called "deb-systemd-helper enable qmr-labeler-metrics.timer" postinst
[ "$(grep -n -m1 '^systemd-sysusers' "$work/metrics.calls" | cut -d: -f1)" -lt \
  "$(grep -n '^setfacl' "$work/metrics.calls" | cut -d: -f1)" ] ||
  fail "postinst set the ACL before the user existed: $(cat "$work/metrics.calls")"
! grep -E '^deb-systemd-(helper|invoke) .*\.service' "$work/metrics.calls" ||
  fail "postinst manages the service itself, not only the timer"
# An ACL the file system refuses is reported, and the installation goes on.
FAILING_STUB=setfacl metrics_script postinst configure
grep -q "cannot give the user qmr-labeler-metrics write access" "$work/metrics.err" ||
  fail "postinst said nothing of a refused ACL"

touch "$textfile/qmr-labeler.prom" "$textfile/.qmr-labeler.prom.Ab12Cd" "$textfile/other.prom"
metrics_script prerm remove
metrics_script postrm remove
[ ! -e "$textfile/qmr-labeler.prom" ] && [ ! -e "$textfile/.qmr-labeler.prom.Ab12Cd" ] ||
  fail "postrm remove left the metrics: $(ls -A "$textfile")"
[ -e "$textfile/other.prom" ] || fail "postrm remove took another collector's file"
# Purged while another collector's file is there, then again with the directory empty but
# owned by prometheus-node-exporter, then as postinst left it: only the last removes it.
metrics_script postrm purge
called "setfacl -x u:qmr-labeler-metrics $textfile" "postrm purge"
called "deb-systemd-helper purge qmr-labeler-metrics.timer" "postrm purge"
[ -e "$textfile/other.prom" ] || fail "postrm purge took another collector's file"
rm "$textfile/other.prom"
printf '%s\n' "$textfile" "$scratch/var/lib/prometheus" >"$work/owned"
metrics_script postrm purge
[ -d "$textfile" ] || fail "postrm purge removed a directory that a package has"
rm "$work/owned"
metrics_script postrm purge
[ ! -e "$scratch/var/lib/prometheus" ] || fail "postrm purge left $(find "$scratch/var")"
[ -d "$scratch/var/lib" ] || fail "postrm purge removed more than it made"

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
"$work/root/usr/bin/qmr-labeler-support" --help | grep -q -- '--record' ||
  fail "qmr-labeler-support --help from the package"
out=$("$sim" --prt -- "$tool" --write "1d 49 41") || fail "against an emulated PRT: $out"
grep -q 'Answer: < 0x31 0x2e 0x30 0x2e 0x31 0x37 >' <<<"$out" || fail "packaged tool output: $out"
# Unpacked, the stand-in is not where the port layer falls back to: the loader's path finds it.
out=$(LD_LIBRARY_PATH=$work/root/usr/lib/$multiarch/qmr-labeler "$sim" --gebe -- "$tool" \
  --vendor 19db --device 4fdd) || fail "GeBE through the packaged stand-in: $out"
grep -q '^Found device at 19db:4fdd\.$' <<<"$out" || fail "GeBE output: $out"
grep -q "prefix=/usr$" "$work/root/usr/lib/$multiarch/pkgconfig/prn_aps.pc" || fail "prn_aps.pc"
for file in qmr-labeler-metrics.service qmr-labeler-metrics.timer 71-qmr-labeler-metrics.rules \
  qmr-labeler-alerts.yml; do
  found=$(find "$work/root" -name "$file" -type f)
  cmp -s "$found" "$source_dir/data/metrics/$file" || fail "the packaged $file is not data/metrics'"
done
grep -qx 'm qmr-labeler-metrics plugdev' "$work/root/usr/lib/sysusers.d/qmr-labeler-metrics.conf" ||
  fail "the metrics user is not put in plugdev"

for page in qmr-labeler qmr-labeler-support qmr-labeler-sim; do
  man_err=$(MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/$page.1.gz" \
    2>&1 >"$work/man.txt") || fail "man $page: $man_err"
  [ -z "$man_err" ] || fail "man $page warnings: $man_err"
  grep -q "^${page^^}(1)" "$work/man.txt" || fail "man page heading of $page"
done
bash -n "$work/root/usr/share/bash-completion/completions/qmr-labeler" || fail "completion syntax"
echo "packages in $debs: split, dependencies, scripts, contents and the unpacked programs: ok"
