#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The alert tests catch wrong rules: each row below breaks one thing in a copy of the rules (a
# threshold, a label of a match, a condition, a duration, a template). The copy must still load
# (promtool check rules), so that what fails is the tests, not the file.
# Usage: mutations_test.sh PROMTOOL RULES TESTS
set -euo pipefail
promtool=$1
rules=$2
tests=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tests name their rules file by a path relative to themselves: point a copy at rules.yml.
sed -E 's|^(  - ).*qmr-labeler-alerts\.yml$|\1rules.yml|' "$tests" >"$work/tests.yml"
grep -qx '  - rules.yml' "$work/tests.yml" || {
  echo "FAIL: no rule_files entry to point at the copy in $tests" >&2
  exit 1
}
cp "$rules" "$work/rules.yml"
if ! (cd "$work" && "$promtool" test rules tests.yml >"$work/out" 2>&1); then
  cat "$work/out" >&2
  echo "FAIL: the tests fail on the unchanged rules" >&2
  exit 1
fi

# Name, then a GNU sed script. /alert: NAME/,/alert:/ keeps a change within one rule.
# shellcheck disable=SC2016 # $ in the scripts is sed's and PromQL's, not the shell's
mutations=(
  'MetricsStale: bound 300 s -> 600 s'
  's/timestamp_seconds > 300$/timestamp_seconds > 600/'
  'MetricsStale: > -> >='
  's/timestamp_seconds > 300$/timestamp_seconds >= 300/'
  'Gone: freshness bound 300 s -> 600 s'
  's/timestamp_seconds <= 300)/timestamp_seconds <= 600)/'
  'Gone: listed now, matched without serial'
  '/alert: QmrLabelerGone/,/alert:/s/unless on (instance, job, port, serial)/unless on (instance, job, port)/'
  'Gone: listed now, matched without instance'
  '/alert: QmrLabelerGone/,/alert:/s/unless on (instance, job, port, serial)/unless on (job, port, serial)/'
  'Gone: listing success matched on job alone'
  's/and on (instance, job) (qmr_labeler_listing_success == 1)/and on (job) (qmr_labeler_listing_success == 1)/'
  'Gone: listing success condition dropped'
  '/(qmr_labeler_listing_success == 1)/d'
  'Gone: freshness condition dropped'
  '/timestamp_seconds <= 300)/d'
  'Gone: held back by a failed or stale listing instead of needing a working one'
  's/and on (instance, job) (qmr_labeler_listing_success == 1)/unless on (instance, job) (qmr_labeler_listing_success == 0)/; s/and on (instance, job) (time() - qmr_labeler_listing_timestamp_seconds <= 300)/unless on (instance, job) (time() - qmr_labeler_listing_timestamp_seconds > 300)/'
  'Gone: unknown devices not left out'
  '/alert: QmrLabelerGone/,/alert:/s/{kind!="unknown"}\[1h\]/[1h]/'
  'Gone: moved labelers not left out'
  '/unless on (instance, job, serial)$/,+1d'
  'Gone: swapped labelers not left out'
  '/unless on (instance, job, port)$/,+1d'
  'Gone: ports without a path taken for places'
  '/alert: QmrLabelerGone/,/alert:/s/qmr_labeler_device_info{port!~"|\.\*@\.\*"}/qmr_labeler_device_info/'
  'Gone: window 1h -> 30m'
  '/alert: QmrLabelerGone/,/alert:/s/\[1h\]/[30m]/'
  'Gone: for 2m -> 1m'
  '/alert: QmrLabelerGone/,/alert:/s/for: 2m/for: 1m/'
  'Gone: summary names the job, not the host'
  "/alert: QmrLabelerGone/,/alert:/s/on {{ \$labels.instance }}'\$/on {{ \$labels.job }}'/"
  'NotAccessible: for 5m -> 4m'
  '/alert: QmrLabelerNotAccessible/,/alert:/s/for: 5m/for: 4m/'
  'NotAccessible: unknown devices not left out'
  's/qmr_labeler_device_accessible{kind!="unknown"} == 0/qmr_labeler_device_accessible == 0/'
  'Swapped: newcomer matched on job and port alone'
  's/\* on (instance, job, port) group_left/* on (job, port) group_left/'
  'Swapped: labelers still listed not left out'
  '/alert: QmrLabelerSwapped/,/alert:/{/unless on (instance, job, port, serial)/,+1d}'
  'Swapped: ports without a path taken for places'
  's/(qmr_labeler_device_info{port!~"|\.\*@\.\*"})$/(qmr_labeler_device_info)/'
  'Swapped: overlapping info series not merged'
  's/max by (instance, job, kind, port, serial) (qmr_labeler_device_info{port!~"|\.\*@\.\*"})$/qmr_labeler_device_info{port!~"|.*@.*"}/'
  'Swapped: ports with two devices seen not held back'
  's/) == 1$/) >= 1/'
  'Swapped: new_serial taken from port'
  's/"new_serial", "\$1", "serial"/"new_serial", "$1", "port"/'
  'Swapped: for dropped'
  '/alert: QmrLabelerSwapped/,/alert:/{/for: 2m/d}'
  'ListingFailed: == 0 -> == 1'
  's/qmr_labeler_listing_success == 0$/qmr_labeler_listing_success == 1/'
  'ListingFailed: for dropped'
  '/alert: QmrLabelerListingFailed/,${/for: 2m/d}'
)

failures=0
for ((i = 0; i < ${#mutations[@]}; i += 2)); do
  name=${mutations[i]}
  sed -e "${mutations[i + 1]}" "$rules" >"$work/rules.yml"
  if cmp -s "$rules" "$work/rules.yml"; then
    echo "FAIL: $name: the change does not apply to the rules" >&2
    failures=$((failures + 1))
  elif ! "$promtool" check rules "$work/rules.yml" >"$work/out" 2>&1; then
    cat "$work/out" >&2
    echo "FAIL: $name: the changed rules do not load" >&2
    failures=$((failures + 1))
  elif (cd "$work" && "$promtool" test rules tests.yml >"$work/out" 2>&1); then
    echo "FAIL: $name: the tests pass on it" >&2
    failures=$((failures + 1))
  else
    echo "caught: $name"
  fi
done
[ "$failures" -eq 0 ] || { echo "FAIL: $failures of $((${#mutations[@]} / 2)) changes not caught" >&2; exit 1; }
echo "all $((${#mutations[@]} / 2)) changes caught"
