#!/usr/bin/env bash
# Installs the Debian package on this machine with apt-get, checks the installed tool, man
# page, completion, udev rule, library and pkg-config file, then purges the package again.
# It changes the system: run it as root (or with sudo) on a machine meant for it, with --yes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${1-}" = --yes ] || { echo "usage: $0 --yes   (installs and purges qmr-labeler)" >&2; exit 2; }
fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if dpkg-query -W -f='${Status}' qmr-labeler 2>/dev/null | grep -q 'install ok installed'; then
  fail "qmr-labeler is installed already; remove it first"
fi

deb=$("$root/scripts/package.sh" | tail -n 1)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y "$deb" >/dev/null
trap '"${sudo[@]}" apt-get purge -y qmr-labeler >/dev/null' EXIT

[ "$(command -v qmr-labeler)" = /usr/bin/qmr-labeler ] || fail "qmr-labeler is not on the PATH"
env -u LD_LIBRARY_PATH qmr-labeler --help | grep -q -- '--calibrate_prt' || fail "--help"
qmr-labeler --version
[ "$(man -w qmr-labeler)" = /usr/share/man/man1/qmr-labeler.1.gz ] || fail "man -w"
[ -f /usr/lib/udev/rules.d/70-qmr-labeler.rules ] || fail "udev rule"
bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader qmr-labeler; complete -p qmr-labeler' | grep -q _qmr_labeler ||
  fail "completion is not loaded on demand"
ldconfig -p | grep -q 'libprn_aps.so.0 ' || fail "libprn_aps.so.0 is not in the linker cache"
[ "$(pkg-config --modversion prn_aps)" = "$(dpkg-query -W -f='${Version}' qmr-labeler)" ] ||
  fail "pkg-config prn_aps"
TMPDIR=/tmp qmr-labeler-sim --aps -- qmr-labeler | grep -q 'Device: APS MRS-TP' ||
  fail "the installed tool against an emulated labeler"

trap - EXIT
"${sudo[@]}" apt-get purge -y qmr-labeler >/dev/null
[ ! -e /usr/bin/qmr-labeler ] && [ ! -e /usr/lib/udev/rules.d/70-qmr-labeler.rules ] ||
  fail "files left after removal"
echo "installed with apt-get, checked and purged: ok"
