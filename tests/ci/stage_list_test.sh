#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# scripts/ci-stages.sh, which .ci/run and scripts/fresh-debian.sh read the stage list through:
# what it gives for a release, for --all and --releases, the lines it refuses, and the project's
# own .ci/stages.
# Usage: stage_list_test.sh SOURCE_DIR
set -euo pipefail
root=$1
reader=$root/scripts/ci-stages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cat >"$work/stages" <<'LIST'
# a comment, then a blank line

deps        | alpha      | bash scripts/install-deps.sh full
deps        | beta       | bash scripts/install-deps.sh
build, test | alpha beta | bash scripts/test.sh
lint        | alpha      | bash scripts/lint.sh clang-format
only beta   | beta       | bash scripts/fuzz.sh 20
LIST
T=$'\t'
# reader arguments | expected output (lines joined by ";")
while IFS='|' read -r args expected; do
  read -r -a words <<<"$args"
  got=$(STAGES_FILE=$work/stages bash "$reader" "${words[@]}" | paste -sd ';') ||
    { fail "ci-stages.sh $args failed"; continue; }
  [ "$got" = "$expected" ] || fail "ci-stages.sh $args: got [$got], want [$expected]"
done <<CASES
alpha|deps${T}bash scripts/install-deps.sh full;build, test${T}bash scripts/test.sh;lint${T}bash scripts/lint.sh clang-format
beta|deps${T}bash scripts/install-deps.sh;build, test${T}bash scripts/test.sh;only beta${T}bash scripts/fuzz.sh 20
gamma|
--releases|alpha;beta
--all beta|deps${T}bash scripts/install-deps.sh;build, test${T}bash scripts/test.sh;lint${T}bash scripts/lint.sh clang-format;only beta${T}bash scripts/fuzz.sh 20
CASES

# A list with one bad line is refused whole, naming the line.
while IFS='|' read -r why line; do
  printf 'deps | alpha | bash scripts/test.sh\n%s\n' "$line" >"$work/bad"
  status=0
  err=$(STAGES_FILE=$work/bad bash "$reader" alpha 2>&1 >/dev/null) || status=$?
  [ "$status" -ne 0 ] || fail "$why: accepted"
  grep -q ':2: ' <<<"$err" || fail "$why: the message names no line: $err"
done <<'CASES'
two fields|lint | bash scripts/lint.sh
four fields|lint | alpha | bash scripts/lint.sh | x
no name| | alpha | bash scripts/lint.sh
release not a codename|lint | Debian12 | bash scripts/lint.sh
not a script of scripts/|lint | alpha | make lint
shell in the command|lint | alpha | bash scripts/lint.sh; rm -rf /
quoted word|lint | alpha | bash scripts/lint.sh "clang-tidy"
a second line for one release|deps | alpha | bash scripts/lint.sh
CASES

for args in "" "--all" "--releases alpha" "Alpha" "alpha beta"; do
  read -r -a words <<<"$args"
  status=0
  STAGES_FILE=$work/stages bash "$reader" "${words[@]}" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "ci-stages.sh $args: exit status $status, want 2"
done

# The project's list: every release has stages, the first being the dependencies, and every
# command names a script that exists.
mapfile -t releases < <(bash "$reader" --releases)
[ ${#releases[@]} -ge 2 ] || fail "the list names fewer than two releases: ${releases[*]}"
for release in "${releases[@]}"; do
  first=$(bash "$reader" "$release" | head -n 1 | cut -f1)
  [ "$first" = dependencies ] || fail "$release's first stage is '$first', not the dependencies"
done
while IFS=$'\t' read -r name command; do
  read -r -a words <<<"$command"
  [ -f "$root/${words[1]}" ] || fail "stage '$name' runs ${words[1]}, which does not exist"
done < <(bash "$reader" --all "${releases[0]}")

# What scripts/fresh-debian.sh would run: a release's stages as the reader gives them; "all",
# the demo and then every stage of the list; scripts by name.
fresh=$root/scripts/fresh-debian.sh
for release in "${releases[@]}"; do
  [ "$(bash "$fresh" --plan "$release")" = "$(bash "$reader" "$release")" ] ||
    fail "fresh-debian.sh --plan $release differs from the list's stages for $release"
  got=$(bash "$fresh" --plan "$release" all | cut -f1 | paste -sd ';')
  want=$( (echo demo; bash "$reader" --all "$release" | cut -f1) | paste -sd ';')
  [ "$got" = "$want" ] || fail "fresh-debian.sh --plan $release all: got [$got], want [$want]"
done
got=$(bash "$fresh" --plan trixie "fuzz.sh 20" lint.sh | paste -sd ';')
[ "$got" = "fuzz.sh 20${T}bash scripts/fuzz.sh 20;lint.sh${T}bash scripts/lint.sh" ] ||
  fail "fresh-debian.sh --plan with scripts: $got"
status=0
bash "$fresh" --plan trixie no-such-script.sh >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "fresh-debian.sh with a script that does not exist: exit status $status"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "stage list: ok"
