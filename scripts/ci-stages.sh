#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Reads CI's stage list, .ci/stages, for .ci/run and scripts/fresh-debian.sh. Fails on a line
# that is not "name | releases | command", so a mistyped stage stops CI instead of vanishing.
#   ci-stages.sh RELEASE         RELEASE's stages, in order, a line each: "name<TAB>command"
#   ci-stages.sh --all RELEASE   every stage name once, in order, with RELEASE's command where
#                                the list has one and else the first line's
#   ci-stages.sh --releases      the releases the list names, in order of first mention
# STAGES_FILE names another list (the tests of this script use it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${STAGES_FILE:-$root/.ci/stages}
usage() { echo "usage: $(basename "$0") RELEASE | --all RELEASE | --releases" >&2; exit 2; }
case ${1-} in
  --releases) [ $# -eq 1 ] || usage; mode=releases release= ;;
  --all) [ $# -eq 2 ] || usage; mode=all release=$2 ;;
  -*|'') usage ;;
  *) [ $# -eq 1 ] || usage; mode=release release=$1 ;;
esac
[[ -z $release || $release =~ ^[a-z]+$ ]] || usage
[ -f "$file" ] || { echo "$(basename "$0"): no stage list $file" >&2; exit 1; }

awk -F '|' -v mode="$mode" -v release="$release" -v file="$file" '
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  function bad(why) { printf "%s:%d: %s: %s\n", file, NR, why, $0 > "/dev/stderr"; failed = 1; exit 1 }
  /^[ \t]*(#|$)/ { next }
  {
    if (NF != 3) bad("not \"name | releases | command\"")
    name = trim($1); releases = trim($2); command = trim($3)
    if (name !~ /^[a-z0-9][a-z0-9 ,]*$/) bad("a name is lower-case words")
    if (releases !~ /^[a-z]+( +[a-z]+)*$/) bad("releases are Debian codenames")
    if (command !~ /^bash scripts\/[a-z0-9-]+\.sh( +[A-Za-z0-9._=\/-]+)*$/)
      bad("a command is \"bash scripts/SCRIPT\" and plain words")
    n = split(releases, list, / +/)
    on = 0
    for (i = 1; i <= n; i++) {
      if (!(list[i] in seen_release)) { seen_release[list[i]] = 1; order[++releases_n] = list[i] }
      if (list[i] == release) on = 1
    }
    if (!(name in first)) { first[name] = command; names[++names_n] = name }
    if (on) {
      if (name in mine) bad("a second line of \"" name "\" for " release)
      mine[name] = command
      if (mode == "release") print name "\t" command
    }
  }
  END {
    if (failed) exit 1
    if (mode == "releases") for (i = 1; i <= releases_n; i++) print order[i]
    if (mode == "all") for (i = 1; i <= names_n; i++)
      print names[i] "\t" ((names[i] in mine) ? mine[names[i]] : first[names[i]])
  }
' "$file"
