#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# `udevadm verify` on the shipped rule where udev has it (systemd 254 and later); skipped (77)
# on older udev such as Debian 12's, where udev_rules_test checks the syntax instead.
# Usage: udevadm_verify_test.sh RULES_FILE
set -euo pipefail
if ! command -v udevadm >/dev/null || ! udevadm verify --help >/dev/null 2>&1; then
  echo "udevadm verify is not available here"
  exit 77
fi
udevadm verify --resolve-names=never "$1"
