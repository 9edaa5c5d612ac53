#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Makes a Debian system tree fit to lend its userland to the kernel bed
# (KERNEL_BED_USERLAND=DEST bash scripts/kernel-usb.sh): a copy of SOURCE (a debootstrap
# minbase, e.g. Debian 13's) with the run-time libraries of the tool, the support command,
# umockdev-record, udevadm and the stand-in installed by that release's apt. SOURCE is never
# changed. Run as root.
#
# usage: kernel/userland-root.sh SOURCE DEST
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE DEST" >&2; exit 2; }
source_root=$1
dest=$2
[ -x "$source_root/usr/bin/apt-get" ] || { echo "$0: $source_root has no apt-get" >&2; exit 1; }
[ -e "$dest" ] || cp -a "$source_root" "$dest"

mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT INT TERM
mount -t proc proc "$dest/proc"
mounted+=("$dest/proc")
mount --bind /dev "$dest/dev"
mounted+=("$dest/dev")
cp /etc/resolv.conf "$dest/etc/resolv.conf"
chroot "$dest" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
    DEBIAN_FRONTEND=noninteractive sh -c \
    'apt-get update -qq && apt-get install -y -qq --no-install-recommends \
        libusb-1.0-0 libglib2.0-0t64 libstdc++6 libudev1 libarchive13t64 \
        libpcap0.8t64 libkmod2 libssl3t64 libacl1 libcap2 >/dev/null' \
    2> >(grep -v 'Can not write log' >&2)  # no /dev/pts in the tree: apt keeps no terminal log
# shellcheck disable=SC2016 # dpkg-query's format, not the shell's
echo "$dest: libusb $(chroot "$dest" dpkg-query -W -f='${Version}' libusb-1.0-0)"
