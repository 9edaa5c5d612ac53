#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages on this machine with apt-get, checks them and purges them again:
# first qmr-labeler alone (it must pull in neither umockdev nor development files, run without
# the vendor library, and its support command name the package umockdev it lacks), then the
# others, with the autopkgtest of debian/tests run against them and the support archives of
# tests/recordings replayed by the installed simulator with the installed tool, then qmr-labeler-metrics through the collection's playbook
# quolmar.labeler.metrics (in check mode, then twice for real) from a local apt repository of
# the built packages: its user, timer, ACL entry and metrics file (the service itself is started
# only where systemd runs). It changes the system: run it as root (or with sudo) on a machine
# meant for it, with --yes. Takes the .debs from DEB_DIR, or builds them first.
# Usage: deb-install-check.sh --yes [DEB_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${1-}" = --yes ] || { echo "usage: $0 --yes [DEB_DIR]  (installs and purges the packages)" >&2; exit 2; }
fail() { echo "FAIL: $*" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
packages=(qmr-labeler libprn-aps0 libprn-aps-dev qmr-labeler-gebe-standin qmr-labeler-sim
  qmr-labeler-metrics)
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
# The local apt repository the metrics package is installed from (made further down).
apt_source=/etc/apt/sources.list.d/qmr-labeler-deb-install-check.list
repo=""
remove_repo() {
  [ -n "$repo" ] || return 0
  "${sudo[@]}" rm -f "$apt_source"
  # Its package list, which apt keeps under a name made of the repository's path.
  "${sudo[@]}" find /var/lib/apt/lists -maxdepth 1 -name "*$(basename "$repo")*" -delete
  rm -rf "$repo" "$ansible_dir"
  repo=""
}
ansible_dir=""
cleanup() {
  purge_all
  remove_repo
}
trap cleanup EXIT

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
# The support command: its help, and without umockdev-record (hidden from its PATH where
# umockdev is installed here anyway) the one line that names the package, before anything else.
env -u LD_LIBRARY_PATH qmr-labeler-support --help | grep -q -- '--keep-serials' ||
  fail "qmr-labeler-support --help"
[ "$(man -w qmr-labeler-support)" = /usr/share/man/man1/qmr-labeler-support.1.gz ] ||
  fail "man -w qmr-labeler-support"
support_path=$PATH
! command -v umockdev-record >/dev/null || support_path=/nonexistent
status=0
err=$(cd /tmp && env PATH="$support_path" /usr/bin/qmr-labeler-support 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || fail "qmr-labeler-support without umockdev ended with $status: $err"
[ "$err" = "qmr-labeler-support: umockdev-record not found: install the package umockdev" ] ||
  fail "qmr-labeler-support without umockdev said: $err"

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
# The kernel bed's support archives, replayed by the installed simulator with the installed tool
# (nothing but the system's directories on PATH): the same as recorded.
for archive in "$root"/tests/recordings/*.tar.gz; do
  out=$(env PATH=/usr/bin:/bin TMPDIR=/tmp /usr/bin/qmr-labeler-sim --replay "$archive" 2>&1) ||
    fail "the installed replay of $archive ended with $?: $out"
done
echo "replayed with the installed tool: $(cd "$root/tests/recordings" && echo *.tar.gz)"

# The metrics, as an administrator installs them: the collection's playbook, which installs the
# package from the host's apt sources, here a local repository of the built packages.
textfile_dir=/var/lib/prometheus/node-exporter
acl_of() { if [ -d "$1" ]; then getfacl -p "$1" 2>/dev/null; else echo "no $1"; fi; }
textfile_before=$(acl_of "$textfile_dir")
repo=$(mktemp -d /tmp/qmr-deb-repo.XXXXXX)
ansible_dir=$(mktemp -d /tmp/qmr-deb-ansible.XXXXXX)
chmod 755 "$repo"  # apt reads it as its own unprivileged user
cp "$debs"/*.deb "$repo"
(cd "$repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
echo "deb [trusted=yes] file:$repo ./" | "${sudo[@]}" tee "$apt_source" >/dev/null
# Only this source's list is read anew; the others stay as they are.
apt_get update -o Dir::Etc::SourceList="$apt_source" -o Dir::Etc::SourceParts=- \
  -o APT::Get::List-Cleanup=0
[ "$(apt-cache policy qmr-labeler-metrics | sed -n 's/^ *Candidate: //p')" = \
  "$(dpkg-deb -f "$(deb qmr-labeler-metrics)" Version)" ] || fail "the local repository is not read"

# Ansible wants a UTF-8 locale; nothing of a user's configuration, home or collections.
ansible_env=(env LC_ALL=C.UTF-8 ANSIBLE_CONFIG="$ansible_dir/ansible.cfg"
  ANSIBLE_HOME="$ansible_dir/home" ANSIBLE_COLLECTIONS_PATH="$ansible_dir/collections"
  ANSIBLE_LOCAL_TEMP="$ansible_dir/tmp" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0)
: >"$ansible_dir/ansible.cfg"
"${ansible_env[@]}" ansible-galaxy collection build "$root/ansible" --output-path "$ansible_dir" \
  >"$ansible_dir/build.log" || { cat "$ansible_dir/build.log" >&2; fail "collection build"; }
"${ansible_env[@]}" ansible-galaxy collection install --offline "$ansible_dir"/quolmar-labeler-*.tar.gz \
  >"$ansible_dir/install.log" || { cat "$ansible_dir/install.log" >&2; fail "collection install"; }
# Root without sudo becomes nobody else; anyone else becomes root through sudo.
become=()
[ "$(id -u)" -ne 0 ] || become=(-e ansible_become=false)
# Runs the playbook (NAME, then ansible-playbook's options) and prints how much it changed.
metrics_playbook() {
  local log=$ansible_dir/playbook-$1.log
  if ! "${ansible_env[@]}" ansible-playbook -i localhost, -c local "${become[@]}" \
    -e ansible_python_interpreter=/usr/bin/python3 "${@:2}" quolmar.labeler.metrics >"$log" 2>&1; then
    cat "$log" >&2
    fail "ansible-playbook quolmar.labeler.metrics ($1)"
  fi
  sed -n 's/^localhost *: .*changed=\([0-9]*\).*/\1/p' "$log"
}
# Check mode first: it would install the package, and installs nothing.
changed=$(metrics_playbook check --check)
[ "$changed" -ge 1 ] || fail "the playbook in check mode would change nothing"
! dpkg-query -W -f='${Status}' qmr-labeler-metrics 2>/dev/null | grep -q 'install ok installed' ||
  fail "the playbook installed qmr-labeler-metrics in check mode"
changed=$(metrics_playbook first)
[ "$changed" -ge 1 ] || fail "the playbook changed nothing on its first run"
dpkg-query -W -f='${Status}' qmr-labeler-metrics | grep -q 'install ok installed' ||
  fail "the playbook did not install qmr-labeler-metrics"

user=qmr-labeler-metrics
getent passwd "$user" >/dev/null || fail "no user $user"
[ "$(getent passwd "$user" | cut -d: -f7)" = /usr/sbin/nologin ] || fail "$user can log in"
[ "$(id -u "$user")" -lt 1000 ] || fail "$user is no system user"
id -nG "$user" | tr ' ' '\n' | grep -qx plugdev || fail "$user is not in plugdev: $(id -nG "$user")"
[ "$(systemctl is-enabled qmr-labeler-metrics.timer)" = enabled ] || fail "the timer is not enabled"
getfacl -p "$textfile_dir" 2>/dev/null | grep -qx "user:$user:rwx" ||
  fail "no ACL entry for $user: $(acl_of "$textfile_dir")"
[ "$(stat -c %U:%G "$textfile_dir")" = root:root ] || fail "$textfile_dir changed owner"
[ -f /usr/lib/udev/rules.d/71-qmr-labeler-metrics.rules ] || fail "the metrics udev rule"
promtool check rules /usr/share/qmr-labeler-metrics/qmr-labeler-alerts.yml >/dev/null ||
  fail "the installed alert rules"
unit=$(find /usr/lib/systemd/system /lib/systemd/system -name qmr-labeler-metrics.service \
  2>/dev/null | head -n 1)
[ -n "$unit" ] || fail "no qmr-labeler-metrics.service installed"
out=$(systemd-analyze verify "$unit" "${unit%.service}.timer" 2>&1) && [ -z "$out" ] ||
  fail "systemd-analyze verify of the installed units: $out"
systemd-analyze security --offline=true --threshold=20 "$unit" >/dev/null ||
  fail "the installed service is exposed above 2.0"

# The service's command as the service's user, with its umask: the file it writes into the
# node exporter's directory through the ACL entry. Where systemd runs, through the unit too.
command=$(sed -n 's/^ExecStart=//p' "$unit")
umask=$(sed -n 's/^UMask=//p' "$unit")
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --)
prom=$textfile_dir/qmr-labeler.prom
version=$(dpkg-query -W -f='${Version}' qmr-labeler)
check_prom() {
  [ "$(stat -c '%a %U' "$prom")" = "644 $user" ] || fail "$prom: $(stat -c '%a %U' "$prom")"
  promtool check metrics <"$prom" || fail "promtool check metrics: $(cat "$prom")"
  grep -qx "qmr_labeler_build_info{version=\"$version\"} 1" "$prom" || fail "build_info: $(cat "$prom")"
  grep -qx 'qmr_labeler_listing_success 1' "$prom" || fail "the listing failed: $(cat "$prom")"
  ! ls -A "$textfile_dir" | grep -q '^\.qmr-labeler\.prom\.' || fail "a temporary file was left"
}
# shellcheck disable=SC2086 # the unit's command, split as systemd splits it (no quotes in it)
"${sudo[@]}" sh -c 'umask "$1"; shift; exec "$@"' umask "$umask" "${as_user[@]}" $command ||
  fail "the service's command as $user ended with $?"
check_prom
# The same under the simulator: the series of an emulated PRT printer, which this user may open.
# shellcheck disable=SC2086
"${sudo[@]}" env TMPDIR=/tmp sh -c 'umask "$1"; shift; exec "$@"' umask "$umask" "${as_user[@]}" \
  qmr-labeler-sim --labeler prt,serial=PRT-METRICS -- $command ||
  fail "the service's command under the simulator as $user"
check_prom
grep -qx 'qmr_labeler_labelers{kind="PRT"} 1' "$prom" || fail "no PRT listed: $(cat "$prom")"
grep -q '^qmr_labeler_device_accessible{kind="PRT",.*serial="PRT-METRICS"} 1$' "$prom" ||
  fail "the emulated printer is not accessible to $user: $(cat "$prom")"
if [ -d /run/systemd/system ]; then
  [ "$(systemctl is-active qmr-labeler-metrics.timer)" = active ] || fail "the timer is not active"
  "${sudo[@]}" rm -f "$prom"
  "${sudo[@]}" systemctl start qmr-labeler-metrics.service ||
    fail "the service failed: $(systemctl status qmr-labeler-metrics.service 2>&1)"
  check_prom
  echo "qmr-labeler-metrics.service started by systemd: ok"
fi
changed=$(metrics_playbook second)
[ "$changed" -eq 0 ] || fail "the playbook changed $changed things on its second run"

trap - EXIT
purge_all
for file in /usr/bin/qmr-labeler /usr/bin/qmr-labeler-support /usr/bin/qmr-labeler-sim \
  /usr/lib/udev/rules.d/70-qmr-labeler.rules /usr/include/qmr-labeler /usr/lib/*/qmr-labeler /usr/lib/*/libprn_aps.so.0 \
  /usr/lib/udev/rules.d/71-qmr-labeler-metrics.rules "$unit" "${unit%.service}.timer" \
  /usr/lib/sysusers.d/qmr-labeler-metrics.conf /usr/share/qmr-labeler-metrics "$prom" \
  /etc/systemd/system/timers.target.wants/qmr-labeler-metrics.timer; do
  [ ! -e "$file" ] || fail "$file left after the purge"
done
! ls -A "$textfile_dir" 2>/dev/null | grep -q '^\.qmr-labeler\.prom\.' ||
  fail "temporary metrics files left after the purge"
[ "$(acl_of "$textfile_dir")" = "$textfile_before" ] ||
  fail "$textfile_dir after the purge: $(acl_of "$textfile_dir"), before: $textfile_before"
remove_repo
echo "installed with apt-get (the tool alone first, the metrics through the playbook), checked," \
  "purged: ok"
