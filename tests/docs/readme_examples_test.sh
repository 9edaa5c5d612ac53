#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The command examples of the README's "Using it" and "A dry run" sections, run under the
# simulator as a reader would run them; where the README shows what the tool prints, the tool
# must print exactly that.
#   readme_examples_test.sh README.md BUILD_DIR
#
# Every fenced block of those sections follows a comment (invisible on the rendered page) that
# says how to run it:
#   <!-- readme-example sim="--prt" -->   each line "qmr-labeler ARGS" runs as
#                   "qmr-labeler-sim --prt -- qmr-labeler ARGS"; a line "$ qmr-labeler ARGS"
#                   is followed by what the run prints on standard output (a first line "..."
#                   stands for output left out: the rest must then appear in it)
#   <!-- readme-example sim="..." run="qmr-labeler ARGS" -->   the block is a part of what that
#                   run prints
#   <!-- readme-example as-written -->   each line runs as written, from a directory whose
#                   build/ is this build
#   <!-- readme-example skip="why" -->   the block is not run
# with, where needed, input="..." (the operator's answers, as printf %b reads them) and
# skip-lines="ERE" (the lines of the block that need a real device or an operator, not run).
# A run that prints no output to compare must find its labeler and end with status 0 (255 for
# --reset).
set -uo pipefail
readme=$1
build=$(cd "$2" && pwd)
sim=$build/emulator/qmr-labeler-sim
tool=$build/printer/prt/qmr-labeler
export LC_ALL=C TMPDIR=${TMPDIR:-/tmp}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build" "$work/build"

failures=0 runs=0
declare -A tested_sections=()
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

attribute() {  # NAME ATTRIBUTES
  [[ $2 =~ (^|[[:space:]])$1=\"([^\"]*)\" ]] && printf '%s' "${BASH_REMATCH[2]}"
}

expected_status() {
  [[ " $1 " =~ [[:space:]](--reset|-r)[[:space:]] ]] && echo 255 || echo 0
}

# run COMMAND-LINE SIM-OPTIONS INPUT: runs the line with bash (its quotes and comment as a
# reader's shell takes them), leaves standard output in $work/out and the exit status in
# $status.
run() {
  local line=$1 sim_options=$2 input=$3 command
  if [ -n "$sim_options" ]; then
    command="\"$sim\" $sim_options -- \"$tool\"${line#qmr-labeler}"
  else
    command=$line
  fi
  runs=$((runs + 1))
  (cd "$work" && printf '%b' "$input" | bash -c "$command" >"$work/out" 2>"$work/err")
  status=$?
}

# check LINE SIM-OPTIONS INPUT [EXPECTED-FILE]
check() {
  local line=$1 sim_options=$2 input=$3 expected=${4-} status want
  run "$line" "$sim_options" "$input"
  want=$(expected_status "$line")
  if [ -n "$expected" ]; then
    if [ "$(head -n 1 "$expected")" = "..." ]; then
      local shown
      shown=$(tail -n +2 "$expected")
      [[ $(cat "$work/out") == *"$shown"* ]] ||
        fail "$line: the output does not contain what the README shows:$(printf '\n%s\n--- printed:\n' "$shown")$(cat "$work/out")"
    elif ! diff -u "$expected" "$work/out" >"$work/diff"; then
      fail "$line: the output differs from the README (- README, + printed):$(printf '\n')$(cat "$work/diff")"
    fi
  elif grep -qE 'Device not found|No labeler devices found' "$work/out"; then
    fail "$line: no labeler found:$(printf '\n')$(cat "$work/out" "$work/err")"
  fi
  [ "$status" = "$want" ] ||
    fail "$line: exit status $status, not $want$(printf '\n')$(cat "$work/out" "$work/err")"
}

# A block of command lines, or of "$ command" lines each followed by its output.
run_block() {
  local attributes=$1 sim_options input skip_lines as_written=0 line command="" expected
  shift
  sim_options=$(attribute sim "$attributes")
  input=$(attribute input "$attributes")
  skip_lines=$(attribute skip-lines "$attributes")
  [[ $attributes =~ (^|[[:space:]])as-written([[:space:]]|$) ]] && as_written=1
  if [ "$as_written" -eq 0 ] && [ -z "$sim_options" ]; then
    fail "a block marked without sim=\"...\", as-written or skip=\"...\": $attributes"
    return
  fi
  local run_of
  run_of=$(attribute run "$attributes")
  if [ -n "$run_of" ]; then  # the block is part of that run's output
    { echo "..."; printf '%s\n' "$@"; } >"$work/expected"
    check "$run_of" "$sim_options" "$input" "$work/expected"
    return
  fi
  expected=$work/expected
  for line in "$@" '$ '; do  # a last "$ " ends the last command's output
    if [[ $line == '$ '* ]]; then
      [ -z "$command" ] || check "$command" "$sim_options" "$input" "$expected"
      command=${line#\$ }
      : >"$expected"
    elif [ -n "$command" ]; then
      printf '%s\n' "$line" >>"$expected"
    elif [ -z "$line" ]; then
      continue
    elif [ -n "$skip_lines" ] && [[ $line =~ $skip_lines ]]; then
      echo "skipped (needs a device or an operator): $line"
    else
      check "$line" "$sim_options" "$input"
    fi
  done
}

section="" marker="" in_block=0 block=() number=0 marker_line=0
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  if [ "$in_block" -eq 1 ]; then
    if [[ $line == '```'* ]]; then
      in_block=0
      case $section in "Using it" | "A dry run"*) tested=1 ;; *) tested=0 ;; esac
      if [ -n "$marker" ]; then
        if [[ $marker =~ (^|[[:space:]])skip=\" ]]; then
          echo "block at line $marker_line not run: $(attribute skip "$marker")"
        else
          run_block "$marker" "${block[@]}"
        fi
        [ "$tested" -eq 0 ] || tested_sections[$section]=1
      elif [ "$tested" -eq 1 ]; then
        fail "README.md line $number: a block of \"$section\" without a readme-example comment"
      fi
      marker=""
    else
      block+=("$line")
    fi
    continue
  fi
  if [[ $line =~ ^##\ (.*)$ ]]; then
    section=${BASH_REMATCH[1]}
  elif [[ $line =~ ^\<!--\ readme-example(.*)--\>$ ]]; then
    marker=${BASH_REMATCH[1]}
    marker_line=$number
  elif [[ $line == '```'* ]]; then
    in_block=1 block=()
  elif [ -n "$line" ]; then
    marker=""  # a marker belongs to the block right after it
  fi
done <"$readme"

for wanted in "Using it" "A dry run against an emulated labeler"; do
  [ -n "${tested_sections[$wanted]-}" ] || fail "no example of \"$wanted\" was run"
done
echo "$runs runs of README examples, $failures failures"
[ "$failures" -eq 0 ]
