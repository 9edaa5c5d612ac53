#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The man page: no groff or man warnings, and it covers every option the tool's --help lists,
# the exit statuses, the devices, the udev rule and how to trace or record a device.
# Usage: man_test.sh BUILT_MAN_PAGE TOOL
set -euo pipefail
page=$1 tool=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(groff -t -man -z -wall "$page" 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
# Wide enough that no option is broken across lines.
text=$(MANWIDTH=300 man --warnings -E UTF-8 -l "$page" 2>"$page.warnings") || fail "man"
[ ! -s "$page.warnings" ] || fail "man warnings: $(cat "$page.warnings")"
rm -f "$page.warnings"

options_section=$(sed -n "/^OPTIONS/,/^[A-Z]/p" <<<"$text")
help=$("$tool" --help)
# "-" stands for the short letter of an option that has none.
options=$(sed -n -e 's/^ *\(-[[:alnum:]]\), \(--[[:alnum:]_]*\).*/\1 \2/p' \
  -e 's/^ *\(--[[:alnum:]_]*\)=\? .*/- \1/p' <<<"$help")
[ "$(wc -l <<<"$options")" -ge 10 ] || fail "too few options read from --help: $options"
grep -q '^- ' <<<"$options" || fail "no option without a short letter read from --help: $options"
while read -r short long; do
  [ "$short" = - ] || grep -qE -- "(^|[^-[:alnum:]])$short([^[:alnum:]]|$)" <<<"$options_section" ||
    fail "no $short under OPTIONS"
  grep -qE -- "(^|[^-[:alnum:]])$long([^[:alnum:]_]|$)" <<<"$options_section" ||
    fail "no $long under OPTIONS"
done <<<"$options"

version=$("$tool" --version | sed -n 's/.*Version \(.*\)\.$/\1/p')
grep -q "^qmr-labeler $version " <<<"$text" || fail "the page's footer does not name $version"

for needed in SYNOPSIS OPERATIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES 'REPORTING BUGS' \
  1ad4:0011 2aaf:5562 19db:4fdd 'revision 36 or 37' 'revision 16 or later' \
  70-qmr-labeler.rules plugdev uaccess 'udevadm control --reload-rules' \
  G_MESSAGES_DEBUG=prn_aps umockdev-record 'PRT-Message: APS_RET'; do
  grep -qF -- "$needed" <<<"$text" || fail "the man page lacks '$needed'"
done
statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text" | grep -oE '^ +(0|1|255) ' | tr -d ' ' |
  tr '\n' ' ')
[ "$statuses" = "0 1 255 " ] || fail "exit statuses listed: '$statuses'"
echo "man page: clean, all $(wc -l <<<"$options") options and the required sections: ok"
