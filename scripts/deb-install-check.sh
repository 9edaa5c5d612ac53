#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages on this machine with apt-get, checks them and purges them again:
# first qmr-labeler alone (it must pull in neither umockdev nor development files, and run
# without the vendor library), then the others, with the autopkgtest of debian/tests run
# against them. It changes the system: run it as root (or with sudo) on a
# machine meant for it, with --yes. Takes the .debs from DEB_DIR, or builds them first.
# Usage: deb-install-check.sh --yes [DEB_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${1-}" = --yes ] || { echo "usage: $0 --yes [DEB_DIR]  (installs and purges the packages)" >&2; exit 2; }
fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
packages=(qmr-labeler libprn-aps0 libprn-aps-dev qmr-labeler-gebe-standin qmr-labeler-sim)
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$package is installed already; remove it first"
  fi
done

debs=${2:-}
if [ -z "$debs" ]; then
  debs=$(dirname "$("$root/scripts/package.sh" | tail -n 1)")
fi
# apt-get takes a file only by a path with a slash up front; anything else is a package name.
debs=$(cd "$debs" && pwd)
deb() { local found=("$debs/$1"_*.deb); echo "${found[0]}"; }
# LC_ALL: apt's messages as this script reads them; the autopkgtest's scripts set their own
# environment.
export DEBIAN_FRONTEND=noninteractive LC_ALL=C
apt_get() { "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@" >/dev/null; }
# Only what is installed: apt-get refuses to purge a package it does not know.
purge_all() {
  local installed=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed$' &&
      installed+=("$package")
  done
  [ "${#installed[@]}" -eq 0 ] || apt_get purge "${installed[@]}"
}
trap purge_all EXIT

# What installing the tool alone would add, then the tool alone.
added=$("${sudo[@]}" apt-get -s install "$(deb qmr-labeler)" | sed -n 's/^Inst \([^ ]*\).*/\1/p')
! grep -Eq '^(umockdev|libumockdev|.*-dev)$' <<<"$added" ||
  fail "installing qmr-labeler would add: $(tr '\n' ' ' <<<"$added")"
apt_get install "$(deb qmr-labeler)"
[ "$(command -v qmr-labeler)" = /usr/bin/qmr-labeler ] || fail "qmr-labeler is not on the PATH"
env -u LD_LIBRARY_PATH qmr-labeler --help | grep -q -- '--calibrate_prt' || fail "--help"
[ "$(man -w qmr-labeler)" = /usr/share/man/man1/qmr-labeler.1.gz ] || fail "man -w"
[ -f /usr/lib/udev/rules.d/70-qmr-labeler.rules ] || fail "udev rule"
bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader qmr-labeler; complete -p qmr-labeler' | grep -q _qmr_labeler ||
  fail "completion is not loaded on demand"
# No GeBE library here: the tool still starts and says what is missing when asked for one.
status=0
err=$(qmr-labeler --vendor 19db --device 4fdd 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || fail "GeBE without the library ended with $status"
grep -q 'libgebeusbcontrol.so.1' <<<"$err" || fail "no reason naming the library: $err"

# Everything else, then the autopkgtest scripts against what is installed.
apt_get install "$(deb libprn-aps0)" "$(deb libprn-aps-dev)" "$(deb qmr-labeler-gebe-standin)" \
  "$(deb qmr-labeler-sim)"
ldconfig -p | grep -q 'libprn_aps.so.0 ' || fail "libprn_aps.so.0 is not in the linker cache"
[ "$(pkg-config --modversion prn_aps)" = "$(dpkg-query -W -f='${Version}' libprn-aps-dev)" ] ||
  fail "pkg-config prn_aps"
# autopkgtest on this machine (the null testbed), with the packages just installed.
log=$(mktemp)
if ! autopkgtest --no-built-binaries "$(deb qmr-labeler)" "$(deb libprn-aps0)" \
  "$(deb libprn-aps-dev)" "$(deb qmr-labeler-gebe-standin)" "$(deb qmr-labeler-sim)" "$root" \
  -- null >"$log" 2>&1; then
  cat "$log" >&2
  fail "autopkgtest"
fi
sed -n '/@@@ summary/,$p' "$log" | grep -E 'PASS|FAIL|SKIP'
rm -f "$log"

trap - EXIT
purge_all
for file in /usr/bin/qmr-labeler /usr/bin/qmr-labeler-sim /usr/lib/udev/rules.d/70-qmr-labeler.rules \
  /usr/include/qmr-labeler /usr/lib/*/qmr-labeler /usr/lib/*/libprn_aps.so.0; do
  [ ! -e "$file" ] || fail "$file left after the purge"
done
echo "installed with apt-get (the tool alone first), checked, purged: ok"
