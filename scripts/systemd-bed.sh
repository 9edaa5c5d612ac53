#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A check by hand, not a CI stage: the metrics package on a booted Debian 12 system with systemd
# as PID 1, udev and the node exporter, in a QEMU VM (software emulation) with Debian's own
# kernel and two labelers played on dummy_hcd (kernel/device/: an APS mechanism on gadgetfs, a
# PRT printer on FunctionFS), plugged in before udev's coldplug. Measures inside the VM:
#   - the uptime at which the metrics file first lists both labelers (mode 0644, both
#     accessible to the service's user), and the node exporter serving it without a scrape error;
#   - the seconds from unplugging the PRT printer until the file no longer lists it, and from
#     plugging it back until it does (71-qmr-labeler-metrics.rules, not the timer's minute);
#   - a burst of quick replugs: the service still runs, without hitting a start limit (and the
#     unit has none in effect: here a run takes seconds, so the burst alone would not reach
#     systemd's default one);
#   - the service's Result and NRestarts, and its journal.
# Prints the results and exits 0 only when every check passed. Needs root (debootstrap, chroot).
#
# Environment: SYSTEMD_BED_WORK (the work directory, kept; default a new one under /tmp, removed
# at the end), SYSTEMD_BED_DEBS (a directory with qmr-labeler_VERSION_*.deb and
# qmr-labeler-metrics_VERSION_*.deb of debian/changelog's version; default build-deb/ when it
# has them, else scripts/package.sh builds them into the work directory), SYSTEMD_BED_TIMEOUT
# (seconds for the VM, default 900). The kernel comes from scripts/kernel-usb.sh's cache
# (KERNEL_BED_CACHE), debootstrap's downloads are kept in debian-bookworm/ of the scripts' cache
# directory, as scripts/fresh-debian.sh keeps them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")
say() { echo "$me: $*"; }
[ "$(id -u)" -eq 0 ] || { say "needs root (debootstrap, chroot)"; exit 1; }
vm_timeout=${SYSTEMD_BED_TIMEOUT:-900}
kernel_cache=${KERNEL_BED_CACHE:-$(bash "$root/scripts/cache-dir.sh" kernel-usb)}
debian_cache=$(bash "$root/scripts/cache-dir.sh" debian-bookworm)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [ -n "${SYSTEMD_BED_WORK:-}" ]; then
    work=$SYSTEMD_BED_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/systemd-bed.XXXXXX)
    trap 'rm -rf --one-file-system "$work"' EXIT
fi
tree=$work/root

kernel_tree() {
    local image
    image=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    [ -n "$image" ] || { say "no kernel image package named by linux-image-amd64"; exit 1; }
    kernel=$kernel_cache/$image
    if [ ! -d "$kernel/boot" ]; then
        say "fetching $image"
        (cd "$kernel_cache" && rm -f "$image"_*.deb && apt-get download -q "$image" >/dev/null 2>&1) ||
            { say "could not download $image"; exit 1; }
        dpkg-deb -x "$kernel_cache/$image"_*.deb "$kernel.tmp"
        mv "$kernel.tmp" "$kernel"
        rm -f "$kernel_cache/$image"_*.deb
    fi
    vmlinuz=$(ls "$kernel"/boot/vmlinuz-*)
    kversion=${vmlinuz##*/vmlinuz-}
    modules=$kernel/usr/lib/modules/$kversion
    [ -d "$modules" ] || modules=$kernel/lib/modules/$kversion
}

find_debs() {
    local dir=${SYSTEMD_BED_DEBS:-$root/build-deb}
    debs=("$dir/qmr-labeler_${version}_"*.deb "$dir/qmr-labeler-metrics_${version}_"*.deb)
    if [ ! -e "${debs[0]}" ] || [ ! -e "${debs[1]}" ]; then
        [ -z "${SYSTEMD_BED_DEBS:-}" ] || { say "no $version packages in $dir"; exit 1; }
        say "building the packages into $work/deb (scripts/package.sh)"
        DEB_BUILD_DIR=$work/deb DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
            bash "$root/scripts/package.sh" >"$work/package.log" 2>&1 ||
            { tail -n 30 "$work/package.log"; say "package.sh failed"; exit 1; }
        debs=("$work/deb/qmr-labeler_${version}_"*.deb "$work/deb/qmr-labeler-metrics_${version}_"*.deb)
    fi
}

# The labeler programs, static, as scripts/kernel-usb.sh builds them.
build_device() {
    g++ -std=c++20 -O2 -static -pthread -Wall -Wextra -Werror -I"$root/include" \
        -o "$work/labeler-device" "$root"/kernel/device/{labeler_device,profiles,gadgetfs,functionfs}.cpp
}

make_root() {
    local include=systemd,systemd-sysv,udev,acl,kmod,curl,procps,prometheus-node-exporter,libusb-1.0-0,libglib2.0-0
    # The system as debootstrap made it is kept for the next run, for what it includes.
    local saved
    saved=$debian_cache/systemd-bed-root-$(echo "$include" | md5sum | cut -c 1-8).tar
    rm -rf --one-file-system "$tree"
    mkdir -p "$tree"
    if [ -s "$saved" ]; then
        say "the Debian 12 system from $saved"
        tar -x --xattrs --acls -C "$tree" -f "$saved"
    else
        mkdir -p "$debian_cache/debootstrap"
        say "debootstrap bookworm into $tree"
        debootstrap --variant=minbase --cache-dir="$debian_cache/debootstrap" --include="$include" \
            bookworm "$tree" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
            { tail -n 30 "$work/debootstrap.log"; say "debootstrap failed"; exit 1; }
        tar -c --xattrs --acls -C "$tree" -f "$saved.tmp" .
        mv "$saved.tmp" "$saved"
    fi
    # The packages are installed as on any system, but nothing is started in the chroot.
    printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
    chmod +x "$tree/usr/sbin/policy-rc.d"
    mkdir -p "$tree/tmp/debs"
    cp "${debs[@]}" "$tree/tmp/debs/"
    chroot "$tree" sh -c 'dpkg -i /tmp/debs/*.deb' >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; say "the packages do not install"; exit 1; }
    rm -rf "$tree/tmp/debs" "$tree/usr/sbin/policy-rc.d"
    echo systemd-bed >"$tree/etc/hostname"
    echo '/dev/vda / ext4 rw,errors=remount-ro 0 0' >"$tree/etc/fstab"
    # The kernel's modules, for udev (usblp) and the initramfs.
    mkdir -p "$tree/lib/modules"
    cp -a "$modules" "$tree/lib/modules/"
    chroot "$tree" depmod "$kversion"
    mkdir -p "$tree/sdbed"
    cp "$work/labeler-device" "$tree/sdbed/"
    vm_files
}

# What runs in the VM: the labelers from before udev's coldplug, a watch of the metrics file
# from then on, and the measurements once the system is up; results on the second serial port.
vm_files() {
    cat >"$tree/sdbed/plug.sh" <<'EOF'
#!/bin/sh
# plug.sh aps|prt: plugs that labeler in (its program in the background) and waits until the
# host configured it; unplug.sh: see below. The APS mechanism on gadgetfs (usb1, port 1-1), the
# PRT printer on FunctionFS (the second controller).
set -eu
mkdir -p /run/sdbed
port() {
    if [ "$1" = aps ]; then echo /sys/bus/usb/devices/1-1; else
        for hub in /sys/devices/platform/dummy_hcd.1/usb*; do echo "/sys/bus/usb/devices/${hub##*/usb}-1"; done
    fi
}
configured() { [ "$(cat "$1/bConfigurationValue" 2>/dev/null)" = 1 ]; }
case "$1" in
    aps) set -- aps --class 7 --serial SDAPS0001 ;;
    prt) set -- prt --serial SDPRT0002 --udc dummy_udc.1 ;;
esac
p=$(port "$1")
/sdbed/labeler-device "$@" --record "/run/sdbed/$1.record" 2>>"/run/sdbed/$1.err" &
echo $! >"/run/sdbed/$1.pid"
tries=400
until configured "$p"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "plug.sh: $1 did not enumerate" >&2; exit 1; }
    sleep 0.05
done
EOF
    cat >"$tree/sdbed/unplug.sh" <<'EOF'
#!/bin/sh
# unplug.sh aps|prt: ends that labeler's program, and waits until it left the bus.
set -eu
pid=$(cat "/run/sdbed/$1.pid")
kill "$pid"
tries=400
while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "unplug.sh: $1's program did not end" >&2; exit 1; }
    sleep 0.05
done
if [ "$1" = prt ]; then
    for hub in /sys/devices/platform/dummy_hcd.1/usb*; do p=/sys/bus/usb/devices/${hub##*/usb}-1; done
else
    p=/sys/bus/usb/devices/1-1
fi
tries=400
while [ -e "$p" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "unplug.sh: $1 did not leave the bus" >&2; exit 1; }
    sleep 0.05
done
EOF
    cat >"$tree/sdbed/watch.sh" <<'EOF'
#!/bin/sh
# The uptimes at which the metrics file first appeared and first listed both labelers.
file=/var/lib/prometheus/node-exporter/qmr-labeler.prom
mkdir -p /run/sdbed
while :; do
    up=$(cut -d ' ' -f 1 /proc/uptime)
    if [ -e "$file" ]; then
        [ -e /run/sdbed/first-file ] || echo "$up" >/run/sdbed/first-file
        if grep -q 'serial="SDAPS0001"' "$file" && grep -q 'serial="SDPRT0002"' "$file"; then
            echo "$up" >/run/sdbed/first-both
            exit 0
        fi
    fi
    sleep 0.1
done
EOF
    cat >"$tree/sdbed/measure.sh" <<'EOF'
#!/bin/bash
# The measurements, once the system is up; the results go to the second serial port.
set -u
exec >/dev/ttyS1 2>&1
file=/var/lib/prometheus/node-exporter/qmr-labeler.prom
unit=qmr-labeler-metrics.service
failures=0
uptime() { cut -d ' ' -f 1 /proc/uptime; }
ok() { echo "ok      $*"; }
bad() { echo "FAILED  $*"; failures=$((failures + 1)); }
# wait_until SECONDS COMMAND...: polls every 0.1 s; prints the seconds it took, fails on time-out.
# From the uptime in $since when set.
wait_until() {
    local limit=$1 start=${since:-$(uptime)} now
    shift
    while ! "$@" 2>/dev/null; do
        now=$(uptime)
        if awk -v s="$start" -v n="$now" -v l="$limit" 'BEGIN { exit !(n - s > l) }'; then
            echo timeout
            return 1
        fi
        sleep 0.1
    done
    awk -v s="$start" -v n="$(uptime)" 'BEGIN { printf "%.1f\n", n - s }'
}
lists() { grep -q "^qmr_labeler_device_info{.*serial=\"$1\"" "$file"; }
lists_not() { ! lists "$1"; }
monotonic() { # the uptime at which a unit last became active
    systemctl show -P ActiveEnterTimestampMonotonic "$1" | awk '{ printf "%.1f", $1 / 1e6 }'
}
echo "SDBED BEGIN uptime=$(uptime)"
echo "system: Debian $(cat /etc/debian_version), $(systemctl --version | head -n 1), kernel $(uname -r)"
echo "became active at uptime (s): both labelers plugged in $(monotonic sdbed-labelers.service)," \
    "udev coldplug done $(monotonic systemd-udev-trigger.service), basic.target $(monotonic basic.target)," \
    "node exporter $(monotonic prometheus-node-exporter.service), multi-user.target $(monotonic multi-user.target)"

# The first listing with both labelers.
if [ "$(wait_until 120 test -e /run/sdbed/first-both)" = timeout ]; then
    bad "the metrics file did not list both labelers by uptime $(uptime)"
else
    first=$(cat /run/sdbed/first-both)
    echo "metrics file first seen at uptime $(cat /run/sdbed/first-file 2>/dev/null) s, first listing both labelers at uptime $first s"
    if awk -v f="$first" 'BEGIN { exit !(f <= 60) }'; then
        ok "both labelers listed within a minute of boot (uptime $first s)"
    else
        bad "both labelers listed only at uptime $first s"
    fi
fi
echo "the timer's last trigger at uptime $(systemctl show -P LastTriggerUSecMonotonic qmr-labeler-metrics.timer) (0: none yet);" \
    "the service's first runs (journal, monotonic):"
journalctl -o short-monotonic -u "$unit" --no-pager | grep -E 'Starting|Finished|Condition' | head -n 4
mode=$(stat -c '%a %U:%G' "$file")
[ "${mode%% *}" = 644 ] && ok "file mode $mode" || bad "file mode $mode, not 644"
for serial in SDAPS0001 SDPRT0002; do
    if grep -q "^qmr_labeler_device_accessible{.*serial=\"$serial\"} 1$" "$file"; then
        ok "$serial accessible 1 for the service's user"
    else
        bad "$serial not accessible: $(grep "^qmr_labeler_device_accessible{.*serial=\"$serial\"}" "$file")"
    fi
done
for node in /dev/bus/usb/001/002 /dev/bus/usb/002/002; do
    access=$(stat -c '%a %U:%G' "$node")
    [ "$access" = "660 root:plugdev" ] && ok "labeler node $node $access" || bad "labeler node $node $access"
done
echo "user: $(id qmr-labeler-metrics)"
echo "textfile directory's ACL: $(getfacl -cp /var/lib/prometheus/node-exporter 2>&1 | tr '\n' ' ')"
echo "--- the metrics file:"
cat "$file"
echo "---"

# The node exporter serves it.
scrape() { curl -sf http://localhost:9100/metrics >/run/sdbed/scrape; }
if [ "$(wait_until 60 scrape)" = timeout ]; then
    bad "the node exporter does not answer on :9100"
else
    series=$(grep -c '^qmr_labeler_' /run/sdbed/scrape)
    error=$(grep '^node_textfile_scrape_error ' /run/sdbed/scrape)
    [ "$series" -gt 0 ] && ok "the node exporter serves $series qmr_labeler_ series" ||
        bad "the node exporter serves no qmr_labeler_ series"
    [ "$error" = "node_textfile_scrape_error 0" ] && ok "$error" || bad "${error:-no node_textfile_scrape_error}"
    grep '^node_textfile_mtime_seconds' /run/sdbed/scrape
fi

# Unplugged and plugged back: with the timer stopped, only the udev rule starts the service.
systemctl stop qmr-labeler-metrics.timer
echo "the timer stopped: only 71-qmr-labeler-metrics.rules starts the service from here on"
# Timed from the stop of the device's program: its leaving the bus is in the seconds.
since=$(uptime)
/sdbed/unplug.sh prt
took=$(wait_until 90 lists_not SDPRT0002)
echo "unplugged at uptime $since: gone from the file $took s later"
if [ "$took" != timeout ] && awk -v t="$took" 'BEGIN { exit !(t <= 20) }'; then
    ok "unplug seen in $took s"
else
    bad "unplug seen in $took s"
fi
# Timed from the start of the device's program: its enumeration is in the seconds. Only when the
# file lists the printer no more, or its listing would be the old one.
still_listed=no
lists SDPRT0002 && still_listed=yes
since=$(uptime)
/sdbed/plug.sh prt
took=$(wait_until 90 lists SDPRT0002)
echo "plugged back at uptime $since: in the file $took s later"
if [ "$still_listed" = yes ]; then
    bad "replug not timed: the file still listed the printer from before its unplug"
elif [ "$took" != timeout ] && awk -v t="$took" 'BEGIN { exit !(t <= 20) }'; then
    ok "replug seen in $took s"
else
    bad "replug seen in $took s"
fi

# A burst of quick replugs: every start is accepted; the last state is written.
before=$(journalctl -u "$unit" --no-pager | grep -c 'Starting ')
for i in 1 2 3 4 5 6 7 8; do
    /sdbed/unplug.sh prt
    /sdbed/plug.sh prt
done
since=$(uptime)
/sdbed/unplug.sh prt
took=$(wait_until 90 lists_not SDPRT0002)
[ "$took" != timeout ] && ok "after a burst of 8 replugs and an unplug: gone in $took s" ||
    bad "after the burst, the unplugged printer still listed"
still_listed=no
lists SDPRT0002 && still_listed=yes
since=$(uptime)
/sdbed/plug.sh prt
took=$(wait_until 90 lists SDPRT0002)
since=
if [ "$still_listed" = yes ]; then
    bad "replug after the burst not timed: the file still listed the printer"
elif [ "$took" != timeout ]; then
    ok "plugged back after the burst: listed in $took s"
else
    bad "after the burst, the printer not listed again"
fi
sleep 2
after=$(journalctl -u "$unit" --no-pager | grep -c 'Starting ')
runs=$((after - before))
[ "$runs" -gt 0 ] && ok "the service ran $runs times during the burst (starts while one runs join it)" ||
    bad "the service did not run during the burst"
show=$(systemctl show -p Result,NRestarts,ActiveState "$unit" | tr '\n' ' ')
echo "systemctl show: $show"
case "$show" in *Result=success*) ok "Result=success" ;; *) bad "the service's result: $show" ;; esac
if journalctl -u "$unit" --no-pager | grep -qiE 'start.limit|repeated too quickly|Failed'; then
    bad "the journal tells of a refused or failed start"
else
    ok "no start limit hit, no failed run"
fi
# Under emulation a run takes seconds and the starts meanwhile join it, so the burst alone
# cannot reach systemd's default limit (5 starts in 10 s); the unit's own setting is shown too.
limit=$(systemctl show -p StartLimitIntervalUSec,StartLimitBurst "$unit" | tr '\n' ' ')
case "$limit" in
    *StartLimitIntervalUSec=0\ *) ok "no start limit in effect: $limit" ;;
    *) bad "a start limit in effect: $limit" ;;
esac
systemctl start qmr-labeler-metrics.timer
echo "--- the service's journal:"
journalctl -o short-monotonic -u "$unit" --no-pager
echo "--- udev's and the kernel's USB lines:"
journalctl -o short-monotonic --no-pager | grep -iE 'usblp|new full-speed|disconnect' | head -n 20
echo "---"
echo "SDBED END failures=$failures"
# As `systemctl poweroff` does when logind is not there to ask (no D-Bus in this system).
systemctl --no-block --job-mode=replace-irreversibly start poweroff.target
EOF
    chmod +x "$tree"/sdbed/*.sh
    local units=$tree/etc/systemd/system
    cat >"$units/sdbed-labelers.service" <<'EOF'
[Unit]
Description=The bed's two labelers, plugged in before udev's coldplug
DefaultDependencies=no
After=sys-kernel-config.mount
Wants=sys-kernel-config.mount
Before=systemd-udev-trigger.service sysinit.target

[Service]
Type=oneshot
RemainAfterExit=yes
KillMode=process
ExecStartPre=/bin/mkdir -p /dev/gadget
ExecStartPre=/bin/mount -t gadgetfs gadgetfs /dev/gadget
ExecStart=/sdbed/plug.sh aps
ExecStart=/sdbed/plug.sh prt

[Install]
WantedBy=sysinit.target
EOF
    cat >"$units/sdbed-watch.service" <<'EOF'
[Unit]
Description=The bed's watch of the metrics file
DefaultDependencies=no
After=local-fs.target

[Service]
ExecStart=/sdbed/watch.sh

[Install]
WantedBy=sysinit.target
EOF
    cat >"$units/sdbed-measure.service" <<'EOF'
[Unit]
Description=The bed's measurements
After=multi-user.target prometheus-node-exporter.service

[Service]
Type=oneshot
ExecStart=/sdbed/measure.sh
TimeoutStartSec=600

[Install]
WantedBy=multi-user.target
EOF
    chroot "$tree" systemctl enable sdbed-labelers.service sdbed-watch.service sdbed-measure.service \
        >/dev/null 2>&1
    # Only the serial console: no getty to start on it.
    chroot "$tree" systemctl mask serial-getty@ttyS0.service getty@tty1.service >/dev/null 2>&1
}

# An initramfs that loads the root's and the USB bed's modules and hands over to systemd.
make_initramfs() {
    local ir=$work/initramfs module kind path name
    rm -rf "$ir"
    mkdir -p "$ir"/{bin,dev,proc,sys,newroot,modules}
    cp /bin/busybox "$ir/bin/"
    for applet in sh mount insmod switch_root sleep cat echo; do ln -s busybox "$ir/bin/$applet"; done
    : >"$ir/load"
    for module in virtio_pci virtio_blk ext4 dummy_hcd gadgetfs configfs libcomposite usb_f_fs; do
        # "insmod PATH" a line, in load order ("builtin NAME" for what the kernel has).
        chroot "$tree" modprobe -S "$kversion" --show-depends "$module" | while read -r kind path _; do
            [ "$kind" = insmod ] || continue
            name=${path##*/}
            name=${name%.xz}
            grep -qx "$name" "$ir/load" && continue
            # Debian 13's kernel packages compress their modules; busybox's insmod wants them plain.
            case "$path" in
                *.xz) xz -dc "$tree$path" >"$ir/modules/$name" ;;
                *) cp "$tree$path" "$ir/modules/" ;;
            esac
            echo "$name" >>"$ir/load"
        done
    done
    cat >"$ir/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do
    case "$module" in
        dummy_hcd.ko) insmod /modules/$module is_high_speed=0 num=2 ;;
        # crc32c-intel needs SSE 4.2, which QEMU's emulated processor lacks; ext4 does without.
        *) insmod /modules/$module 2>/dev/null || echo "initramfs: $module not loaded" ;;
    esac
done </load
tries=100
until [ -e /dev/vda ] || [ $tries -eq 0 ]; do sleep 0.1; tries=$((tries - 1)); done
mount -t ext4 -o rw /dev/vda /newroot || { echo "no root"; exec sh; }
mount --move /dev /newroot/dev
umount /proc /sys
exec switch_root /newroot /sbin/init
EOF
    chmod +x "$ir/init"
    (cd "$ir" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"
}

make_image() {
    rm -f "$work/root.img"
    truncate -s 3G "$work/root.img"
    mke2fs -q -t ext4 -L sdbed -d "$tree" "$work/root.img"
}

boot() {
    say "booting $kversion with systemd under QEMU (software emulation), at most ${vm_timeout}s"
    rm -f "$work/results.txt"
    set +e
    timeout --kill-after=10 "$vm_timeout" qemu-system-x86_64 -accel tcg -m 1024 -smp 1 \
        -nographic -serial mon:stdio -serial "file:$work/results.txt" -no-reboot -nic none \
        -drive "file=$work/root.img,format=raw,if=virtio,cache=unsafe" \
        -kernel "$vmlinuz" -initrd "$work/initramfs.cpio.gz" \
        -append "console=ttyS0 panic=-1 quiet fsck.mode=skip" </dev/null >"$work/console.log" 2>&1
    qemu_status=$?
    set -e
}

report() {
    tr -d '\r' <"$work/results.txt" 2>/dev/null >"$work/results.clean" || true
    cat "$work/results.clean"
    if ! grep -q '^SDBED END' "$work/results.clean"; then
        say "FAILED: no results (qemu's status $qemu_status); the console ends with:"
        tr -d '\r' <"$work/console.log" | tail -n 40
        exit 1
    fi
    grep -q '^SDBED END failures=0$' "$work/results.clean" || { say "FAILED"; exit 1; }
    say "passed"
}

kernel_tree
find_debs
say "packages: ${debs[*]}"
build_device
make_root
make_initramfs
make_image
boot
report
