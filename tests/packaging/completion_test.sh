#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The bash completion, driven the way bash drives it: the words of a command line in
# COMP_WORDS (readline splits at "="), the function it registered, and COMPREPLY checked.
# Usage: completion_test.sh COMPLETION_FILE TOOL
set -uo pipefail
file=$1 tool=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -r /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$file"
registered=$(complete -p qmr-labeler) || fail "nothing registered for qmr-labeler"
function=$(sed -n 's/.*-F \([^ ]*\) qmr-labeler$/\1/p' <<<"$registered")
[ -n "$function" ] || fail "registered as: $registered"

# Prints the sorted completions of LINE with the cursor at its end.
complete_line() {
  local line=$1
  local split=${line//=/ = }
  read -ra COMP_WORDS <<<"$split"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=''
  "$function" qmr-labeler "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  [ -z "$nospace" ] || printf '(nospace)'
}
# compopt only works while bash itself runs a completion; this one records the request.
compopt() {
  [ "$*" = "-o nospace" ] || fail "unexpected compopt $*"
  nospace=1
}

failures=0
while IFS='|' read -r line expected; do
  actual=$(complete_line "$line")
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: '$line' completes to '$actual', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
qmr-labeler --ca|--calibrate --calibrate_prt= 
qmr-labeler --h|--head= --help (nospace)
qmr-labeler --la|--label 
qmr-labeler --li|--list 
qmr-labeler -L --res|--reset 
qmr-labeler --ven|--vendor= (nospace)
qmr-labeler --calibrate_|--calibrate_prt= (nospace)
qmr-labeler --vendor |19db 1ad4 2aaf 
qmr-labeler --vendor=|19db 1ad4 2aaf 
qmr-labeler -V 2|2aaf 
qmr-labeler --device=5|5562 
qmr-labeler --vendor 19db -D |0011 4fdd 5562 
qmr-labeler --head |0 1 
qmr-labeler --calibrate_prt |1 2 3 4 
qmr-labeler -C 3|3 
qmr-labeler --write |
qmr-labeler --write=1d|
qmr-labeler --label --res|--reset 
qmr-labeler --re|--read_head --reset 
qmr-labeler -H 1 --read|--read_head 
qmr-labeler x|
CASES
[ "$failures" -eq 0 ] || fail "$failures completion cases"

# Every option of --help, short and long, is offered after a lone "-"; "-" stands for the
# short letter of an option that has none.
offered=" $(complete_line 'qmr-labeler -')"
options=$("$tool" --help | sed -n -e 's/^ *\(-[[:alnum:]]\), \(--[[:alnum:]_]*\)\(=\?\).*/\1 \2\3/p' \
  -e 's/^ *\(--[[:alnum:]_]*\)\(=\?\) .*/- \1\2/p')
[ -n "$options" ] || fail "no options in --help"
grep -q '^- ' <<<"$options" || fail "no option without a short letter read from --help: $options"
while read -r short long; do
  [ "$short" = - ] || [[ $offered == *" $short "* ]] || fail "$short is not offered: $offered"
  [[ $offered == *" $long "* ]] || fail "$long is not offered: $offered"
done <<<"$options"
echo "completion: all cases and every option of --help: ok"
