#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# /init of the test VM: the kernel's USB stack with two software host controllers (dummy_hcd)
# whose device sides are played through gadgetfs (the first) and through configfs and FunctionFS
# (the second), then every scenario, then power off.
# Everything it reports goes to the serial console; the host reads the "KBED" lines. The
# documents the scenarios keep go out on the second serial port.
export PATH=/bin:/sbin LC_ALL=C TMPDIR=/tmp
passed=0
failed=0

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp

finish() {
    echo "KBED END passed=$passed failed=$failed $*"
    poweroff -f
}

echo "KBED BOOTED uptime=$(cut -d ' ' -f 1 /proc/uptime)s"
# No modules.dep in the unpacked package: load in dependency order. Full speed only, like the
# labelers themselves (64-byte bulk packets).
for module in usb-common usbcore udc-core "dummy_hcd is_high_speed=0 num=2" gadgetfs usblp \
    configfs libcomposite usb_f_fs; do
    # shellcheck disable=SC2086 # the module's parameters are separate words
    set -- $module
    name=$1
    shift
    insmod "/modules/$name.ko" "$@" || finish "insmod $name failed"
done
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget || finish "mount gadgetfs failed"
mount -t configfs configfs /sys/kernel/config || finish "mount configfs failed"
echo "KBED USB READY uptime=$(cut -d ' ' -f 1 /proc/uptime)s"

# shellcheck source=kernel/bed.sh
. /kbed/bed.sh
# shellcheck source=kernel/scenarios.sh
. /kbed/scenarios.sh
# The documents the scenarios kept go to the host on the second serial port, apart from the
# console (where the kernel may write too), as a base64 tar stream; the console says how many.
# Closing the port waits until everything has gone out.
mkdir -p "$DOCUMENTS"
if (cd "$DOCUMENTS" && tar -cf /tmp/kbed-documents.tar .) &&
    base64 /tmp/kbed-documents.tar >/dev/ttyS1; then
    echo "KBED DOCUMENTS $(find "$DOCUMENTS" -type f | wc -l)"
else
    echo "KBED DOCUMENTS not sent"
fi
finish
