#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A man page: no groff or man warnings, the version in its footer, and it covers every option
# the program's --help lists, the exit statuses, and what its page must say (for the tool: the
# devices, the udev rule and how to trace or record a device; for the support command: every
# member of the archive's layout, what needs root, the technician's command and the replay).
# Usage: man_test.sh BUILT_MAN_PAGE PROGRAM VERSION
set -euo pipefail
page=$1 program=$2 version=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

case $(basename "$page") in
  qmr-labeler.1)
    least_options=10
    needed=(SYNOPSIS OPERATIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES 'REPORTING BUGS'
      1ad4:0011 2aaf:5562 19db:4fdd 'revision 36 or 37' 'revision 16 or later'
      70-qmr-labeler.rules plugdev uaccess 'udevadm control --reload-rules'
      G_MESSAGES_DEBUG=prn_aps umockdev-record 'PRT-Message: APS_RET'
      'qmr-labeler-support --record -- --head 1')
    exit_statuses="0 1 255 "
    ;;
  qmr-labeler-support.1)
    least_options=7
    needed=(NAME SYNOPSIS DESCRIPTION 'WHAT NEEDS ROOT' 'EXIT STATUS' EXAMPLES 'SEE ALSO'
      'qmr-labeler-support --record -- --head 1' 'qmr-labeler-sim --replay' umockdev-record
      'install the package umockdev' plugdev 70-qmr-labeler.rules 73-seat-late.rules
      XXXXXXXXX1 'user name' 'host name' 'qmr-labeler --list --json')
    exit_statuses="0 1 "
    ;;
  *) fail "no table of what $(basename "$page") must say" ;;
esac

warnings=$(groff -t -man -z -wall "$page" 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
# Wide enough that no option is broken across lines.
text=$(MANWIDTH=300 man --warnings -E UTF-8 -l "$page" 2>"$page.warnings") || fail "man"
[ ! -s "$page.warnings" ] || fail "man warnings: $(cat "$page.warnings")"
rm -f "$page.warnings"

section() { sed -n "/^$1\$/,/^[A-Z]/p" <<<"$text"; }
options_section=$(section OPTIONS)
help=$("$program" --help)
# "-" stands for the short letter of an option that has none.
options=$(sed -n -e 's/^  *\(-[[:alnum:]]\), \(--[[:alnum:]_-]*\).*/\1 \2/p' \
  -e 's/^  *\(--[[:alnum:]_-]*\)[= ].*/- \1/p' <<<"$help")
[ "$(wc -l <<<"$options")" -ge "$least_options" ] ||
  fail "fewer than $least_options options read from --help: $options"
grep -q '^- ' <<<"$options" || fail "no option without a short letter read from --help: $options"
while read -r short long; do
  [ "$short" = - ] || grep -qE -- "(^|[^-[:alnum:]])$short([^[:alnum:]]|$)" <<<"$options_section" ||
    fail "no $short under OPTIONS"
  grep -qE -- "(^|[^-[:alnum:]])$long([^-[:alnum:]_]|$)" <<<"$options_section" ||
    fail "no $long under OPTIONS"
done <<<"$options"

grep -q "^qmr-labeler $version " <<<"$text" || fail "the page's footer does not name $version"
for text_needed in "${needed[@]}"; do
  grep -qF -- "$text_needed" <<<"$text" || fail "the man page lacks '$text_needed'"
done
# The support archive's page names every member (and the folder) of its layout.
if [ "$(basename "$page")" = qmr-labeler-support.1 ]; then
  layout=$source_dir/include/support_archive.h
  members=$(sed -n 's/^inline constexpr std::string_view k[A-Za-z]* = "\(.*\)";$/\1/p' "$layout")
  [ "$(wc -l <<<"$members")" -ge 10 ] || fail "the members of $layout not read: $members"
  description=$(section DESCRIPTION)
  while read -r member; do
    grep -qF -- "$member" <<<"$description" || fail "DESCRIPTION does not name $member"
  done <<<"$members"
fi
statuses=$(section 'EXIT STATUS' | grep -oE '^ +[0-9]+ ' | tr -d ' ' | tr '\n' ' ')
[ "$statuses" = "$exit_statuses" ] || fail "exit statuses listed: '$statuses', not '$exit_statuses'"
echo "man page $(basename "$page"): clean, all $(wc -l <<<"$options") options and what it must say: ok"
