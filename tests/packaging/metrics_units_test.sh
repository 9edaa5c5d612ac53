#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The metrics service and timer (data/metrics): `systemd-analyze verify` says nothing about
# them, `systemd-analyze security --offline=true` rates the service at 2.0 or below, and the
# settings the tool needs are there (its command, the textfile directory as the only writable
# path, the USB device nodes, no PrivateDevices=). Each check is also run on a broken copy,
# which it must reject.
# A build machine has no /usr/bin/qmr-labeler, so the units are checked as copies that run the
# built tool, with the built man page on MANPATH for Documentation=.
# Usage: metrics_units_test.sh UNITS_DIR TOOL BUILT_MAN_PAGE
set -euo pipefail
units=$1 tool=$2 page=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || fail "no systemd-analyze (apt-get install systemd)"

service=qmr-labeler-metrics.service
timer=qmr-labeler-metrics.timer
textfile_dir=/var/lib/prometheus/node-exporter
command="/usr/bin/qmr-labeler --list --metrics --output $textfile_dir/qmr-labeler.prom"
highest_exposure=2.0

mkdir -p "$work/man/man1"
cp "$page" "$work/man/man1/qmr-labeler.1"
export MANPATH=$work/man

# A directory with the two units as installed, but for the tool's path.
copy_units() {
  local dir=$1
  mkdir -p "$dir"
  sed "s#^ExecStart=/usr/bin/qmr-labeler #ExecStart=$tool #" "$units/$service" >"$dir/$service"
  cp "$units/$timer" "$dir/$timer"
}

# systemd-analyze verify: nothing printed, exit status 0.
verify_problems() {
  local dir=$1 out status=0
  out=$(cd "$dir" && systemd-analyze verify "$dir/$service" "$dir/$timer" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "systemd-analyze verify (status $status): $out"
  fi
}

# The overall exposure systemd-analyze security gives the service, e.g. 0.6.
exposure() {
  local out
  out=$(systemd-analyze security --offline=true --no-pager "$1" 2>&1) || true
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\) .*/\1/p' <<<"$out" | tail -n 1
}

security_problems() {
  local score
  score=$(exposure "$1/$service")
  if [ -z "$score" ]; then
    echo "systemd-analyze security gave no overall exposure level"
  elif ! awk -v s="$score" -v max="$highest_exposure" 'BEGIN { exit !(s <= max) }'; then
    echo "exposure $score is above $highest_exposure"
  fi
}

# The values of KEY= in a unit file's section, one a line, in the file's order.
values() {
  awk -v section="[$2]" -v key="$3" '
    /^\[/ { inside = ($0 == section); next }
    inside && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$1"
}

# What the tool needs of its sandbox, and what the timer must do.
settings_problems() {
  local dir=$1 s t
  s=$dir/$service t=$dir/$timer
  [ "$(values "$s" Service ExecStart)" = "$tool ${command#/usr/bin/qmr-labeler }" ] ||
    echo "ExecStart is not the one line '$command'"
  [ "$(values "$s" Service Type)" = oneshot ] || echo "Type is not oneshot"
  [ "$(values "$s" Service User)" = qmr-labeler-metrics ] || echo "User is not qmr-labeler-metrics"
  [ "$(values "$s" Service ProtectSystem)" = strict ] || echo "ProtectSystem is not strict"
  [ "$(values "$s" Service ReadWritePaths)" = "$textfile_dir" ] ||
    echo "ReadWritePaths is not $textfile_dir alone"
  [ "$(values "$s" Service PrivateNetwork)" = yes ] || echo "PrivateNetwork is not yes"
  [ "$(values "$s" Service NoNewPrivileges)" = yes ] || echo "NoNewPrivileges is not yes"
  [ "$(values "$s" Service CapabilityBoundingSet)" = "" ] &&
    [ "$(values "$s" Service CapabilityBoundingSet | wc -l)" -eq 1 ] ||
    echo "CapabilityBoundingSet is not set empty"
  [ "$(values "$s" Service ProtectProc)" = invisible ] || echo "ProtectProc is not invisible"
  [ -n "$(values "$s" Service SystemCallFilter)" ] || echo "no SystemCallFilter"
  # PrivateDevices= would hide /dev/bus/usb: the listing would find no labeler.
  [ -z "$(values "$s" Service PrivateDevices)" ] || echo "PrivateDevices is set"
  [ "$(values "$s" Service DevicePolicy)" = closed ] || echo "DevicePolicy is not closed"
  [ "$(values "$s" Service DeviceAllow)" = "char-usb_device rw" ] ||
    echo "DeviceAllow is not char-usb_device rw"
  [ "$(values "$s" Unit StartLimitIntervalSec)" = 0 ] || echo "StartLimitIntervalSec is not 0"
  [ -n "$(values "$t" Timer OnBootSec)" ] || echo "the timer has no OnBootSec"
  [ "$(values "$t" Timer OnUnitActiveSec)" = 1min ] || echo "the timer is not every minute"
  [ "$(values "$t" Install WantedBy)" = timers.target ] || echo "the timer is not in timers.target"
}

all_problems() {
  verify_problems "$1"
  security_problems "$1"
  settings_problems "$1"
}

# The units as shipped.
copy_units "$work/shipped"
problems=$(all_problems "$work/shipped")
[ -z "$problems" ] || fail "data/metrics: $problems"
score=$(exposure "$work/shipped/$service")

# A broken copy: CHECK (verify, security or settings) must name EXPECTED among its problems.
# SERVICE_EDIT and TIMER_EDIT are sed expressions for the two files, - for none.
rejected=0
reject() {
  local name=$1 check=$2 service_edit=$3 timer_edit=$4 expected=$5 dir found
  dir=$work/$name
  copy_units "$dir"
  [ "$service_edit" = - ] || sed -i "$service_edit" "$dir/$service"
  [ "$timer_edit" = - ] || sed -i "$timer_edit" "$dir/$timer"
  ! cmp -s "$dir/$service" "$work/shipped/$service" || ! cmp -s "$dir/$timer" "$work/shipped/$timer" ||
    fail "$name: the edit changed nothing"
  found=$("${check}_problems" "$dir")
  [[ "$found" == *"$expected"* ]] || fail "$name: the $check check said '$found', not '$expected'"
  rejected=$((rejected + 1))
}

reject unhardened security \
  '/^\(Protect\|Private\|Restrict\|Device\|NoNew\|Capab\|Ambient\|System\|Lock\|Memory\|Remove\|Keyring\|IPAddress\|ReadWrite\|UMask\)/d' \
  - "is above $highest_exposure"
reject misspelt verify 's/^ProtectSystem=strict/ProtectSytem=strict/' - ProtectSytem
reject missing-program verify "s#^ExecStart=[^ ]*#ExecStart=$work/no-such-tool#" - no-such-tool
reject timer-misspelt verify - 's/^OnUnitActiveSec=/OnUnitActivSec=/' OnUnitActivSec
reject undocumented verify 's/^Documentation=.*/Documentation=man:qmr-labeler-missing(1)/' - \
  'qmr-labeler-missing(1)'
reject private-devices settings '/^DeviceAllow=/a PrivateDevices=yes' - 'PrivateDevices is set'
reject two-writable settings "s#^ReadWritePaths=.*#ReadWritePaths=$textfile_dir /var/tmp#" - \
  ReadWritePaths
reject second-command settings '/^ExecStart=/p' - ExecStart
reject hourly settings - 's/^OnUnitActiveSec=.*/OnUnitActiveSec=1h/' 'every minute'
echo "metrics units: verify clean, exposure $score (at most $highest_exposure), settings in place;" \
  "$rejected broken copies rejected: ok"
