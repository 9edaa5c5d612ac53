#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Prints the directory where the scripts keep what they download or build for the next run
# (the fresh Debian systems' packages and compiler cache, the kernel bed's kernel package), and
# makes it: $QMR_CACHE_DIR, or qmr-labeler/ in the user's cache directory (for root:
# /root/.cache/qmr-labeler). It lies outside any clone, so every clone on a machine shares it.
# With NAME, the subdirectory NAME of it.
set -euo pipefail
dir=${QMR_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/qmr-labeler}
[ $# -eq 0 ] || dir=$dir/$1
mkdir -p "$dir"
echo "$dir"
