#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The second test bed: the built qmr-labeler against the real Linux USB stack (usbcore, usbfs,
# usblp, dummy_hcd) in a QEMU VM, with labelers played through gadgetfs. Boots once, runs every
# scenario of kernel/scenarios.sh inside, reports each; checks the metrics documents the
# scenarios send back with promtool and replays their support archives under umockdev
# (qmr-labeler-sim --replay); exit 0 only when all pass.
#
# Environment: BUILD_DIR (default build/, shared with scripts/build.sh), KERNEL_BED_CACHE (for
# the kernel package; default kernel-usb/ of the scripts' cache directory, scripts/cache-dir.sh),
# KERNEL_BED_TIMEOUT (seconds for the whole VM run, default 600), KERNEL_BED_USERLAND (a Debian
# system tree, e.g. Debian 13's made by kernel/userland-root.sh: the VM's C library, libusb,
# GLib and C++ runtime are taken from it instead of from this machine; the tool built here runs
# on a newer C library, never an older).
# The VM's console is kept in BUILD_DIR/kernel-usb-console.log, the documents the scenarios send
# back in BUILD_DIR/kernel-usb-documents/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cache=${KERNEL_BED_CACHE:-$(bash "$root/scripts/cache-dir.sh" kernel-usb)}
vm_timeout=${KERNEL_BED_TIMEOUT:-600}
userland=${KERNEL_BED_USERLAND:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-usb.XXXXXX")
trap 'rm -rf "$work"' EXIT

say() { echo "kernel-usb: $*"; }

install_packages() {
    "$root/scripts/install-deps.sh" full kernel-bed  # the build's, and QEMU, busybox, cpio
}

apt_get() {
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

# Debian's own kernel image, unpacked (never installed): vmlinuz and the USB modules.
fetch_kernel() {
    local image
    image=$(kernel_package)
    if [ -z "$image" ]; then  # a fresh machine may not have the package lists yet
        apt_get update -qq
        image=$(kernel_package)
    fi
    [ -n "$image" ] || { say "no kernel image package named by linux-image-amd64"; exit 1; }
    kernel_tree=$cache/$image
    if [ ! -d "$kernel_tree/boot" ]; then
        say "fetching $image"
        mkdir -p "$cache"
        # As root apt warns that it downloads unsandboxed; only a failure is worth showing.
        (cd "$cache" && rm -f "$image"_*.deb && apt-get download -q "$image" >"$work/download.log" 2>&1) ||
            { cat "$work/download.log"; say "could not download $image"; exit 1; }
        dpkg-deb -x "$cache/$image"_*.deb "$kernel_tree.tmp"
        mv "$kernel_tree.tmp" "$kernel_tree"
        rm -f "$cache/$image"_*.deb
    fi
}

build() {
    say "building the tool in $build_dir"
    BUILD_DIR=$build_dir "$root/scripts/build.sh" >"$work/build.log" 2>&1 ||
        { tail -n 40 "$work/build.log"; say "build failed"; exit 1; }
    local flags=(-std=c++20 -O2 -static -pthread -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Werror)
    # The profiles take the labelers' identifiers from the family table.
    g++ "${flags[@]}" -I"$root/include" -o "$work/labeler-device" \
        "$root"/kernel/device/{labeler_device,profiles,gadgetfs,functionfs}.cpp
    g++ "${flags[@]}" -o "$work/hold-interface" "$root/kernel/device/hold_interface.cpp"
    g++ "${flags[@]}" -o "$work/run-as" "$root/kernel/device/run_as.cpp"
    # shellcheck disable=SC2046 # pkg-config's flags are separate words
    gcc -std=c11 -O2 -Wall -Wextra -Werror -I"$root/printer/include" -I"$root/include" \
        $(pkg-config --cflags glib-2.0) -o "$work/gebe-status" "$root/kernel/device/gebe_status.c" \
        -L"$build_dir/packaging" -lprn_aps $(pkg-config --libs glib-2.0)
}

# busybox, the modules, the tool, the support command and umockdev-record with every shared
# library at its own path, the stand-in library, the device programs and the scripts.
pack_initramfs() {
    local tree=$work/tree tool=$build_dir/printer/prt/qmr-labeler lib module file applet standin
    local support=$build_dir/printer/prt/qmr-labeler-support
    local recorder=(/usr/bin/umockdev-record /usr/bin/udevadm)
    local preload=/usr/lib/x86_64-linux-gnu/libumockdev-preload.so.0
    mkdir -p "$tree"/{bin,sbin,proc,sys,dev,tmp,modules,kbed}
    cp /bin/busybox "$tree/bin/"
    for applet in $(/bin/busybox --list); do
        [ "$applet" = busybox ] || ln -sf busybox "$tree/bin/$applet"
    done
    # lib/modules up to Debian 12's kernel packages, usr/lib/modules from Debian 13's.
    local modules=$kernel_tree/usr/lib/modules
    [ -d "$modules" ] || modules=$kernel_tree/lib/modules
    for module in usb-common usbcore udc-core dummy_hcd gadgetfs usblp configfs libcomposite usb_f_fs; do
        file=$(find "$modules" -name "$module.ko*" | head -n 1)
        case "$file" in
            *.ko) cp "$file" "$tree/modules/" ;;
            *.ko.xz) xz -dc "$file" >"$tree/modules/$module.ko" ;;
            *) say "module $module missing from the kernel package"; exit 1 ;;
        esac
    done
    # The suite's own programs and libraries go in without their debug sections: the same code
    # in a smaller image, which the emulated CPU unpacks at every boot. The support command sits
    # beside the tool, as installed: it runs its sibling qmr-labeler.
    strip --strip-debug -o "$tree/kbed/qmr-labeler" "$tool"
    strip --strip-debug -o "$tree/kbed/qmr-labeler-support" "$support"
    # umockdev-record asks udevadm for each device's properties (without udevd, udevadm reads
    # them from sysfs) and preloads its library, by soname, into the program it records.
    cp "${recorder[@]}" "$tree/kbed/"
    mkdir -p "$tree/lib/x86_64-linux-gnu"
    cp -L "$preload" "$tree/lib/x86_64-linux-gnu/"
    if [ -n "$userland" ]; then
        userland_libraries "$tree"
    else
        for lib in $(ldd "$tool" "$support" "$work/gebe-status" "${recorder[@]}" "$preload" |
            awk '/=> \// { print $3 } /^\t\/[^ ]*ld-linux/ { print $1 }' | sort -u); do
            mkdir -p "$tree$(dirname "$lib")"
            cp -L "$lib" "$tree$lib"
        done
    fi
    # The tool loads the vendor library by its soname when a GeBE printer is asked for: the
    # stand-in goes where the loader looks, beside the tool's own libraries; so does the port
    # layer's shared library for the status client.
    standin=$build_dir/gebeusbcontrol/libgebeusbcontrol.so.1
    strip --strip-debug -o "$tree/lib/x86_64-linux-gnu/libgebeusbcontrol.so.1" "$standin"
    strip --strip-debug -o "$tree/lib/x86_64-linux-gnu/libprn_aps.so.0" "$build_dir/packaging/libprn_aps.so.0"
    cp "$work/labeler-device" "$work/hold-interface" "$work/run-as" "$work/gebe-status" "$tree/kbed/"
    cp "$root/kernel/bed.sh" "$root/kernel/scenarios.sh" "$tree/kbed/"
    cp "$root/kernel/init.sh" "$tree/init"
    chmod +x "$tree/init"
    (cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"
}

# The libraries the tool, the support command, umockdev-record, udevadm, umockdev's preload, the
# stand-in and the status client need, found in KERNEL_BED_USERLAND
# by soname (through each library's own needs), with that tree's loader.
userland_libraries() {
    local tree=$1 dirs=() queue=() done_names=" " name dir found
    for dir in lib/x86_64-linux-gnu usr/lib/x86_64-linux-gnu; do
        [ -d "$userland/$dir" ] && dirs+=("$userland/$dir")
    done
    needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
    mapfile -t queue < <(needed "$tool"; needed "$support"; needed "$work/gebe-status"
        needed "$build_dir/gebeusbcontrol/libgebeusbcontrol.so.1"
        needed "$build_dir/packaging/libprn_aps.so.0"
        for file in "${recorder[@]}" "$preload"; do needed "$file"; done)
    mkdir -p "$tree/lib/x86_64-linux-gnu" "$tree/lib64"
    while [ ${#queue[@]} -gt 0 ]; do
        name=${queue[0]}
        queue=("${queue[@]:1}")
        case "$done_names" in *" $name "*) continue ;; esac
        done_names="$done_names$name "
        case "$name" in libprn_aps.so.*|libgebeusbcontrol.so.*) continue ;; esac
        found=
        for dir in "${dirs[@]}"; do
            [ -e "$dir/$name" ] && { found=$dir/$name; break; }
        done
        [ -n "$found" ] || { say "$name not found in $userland (kernel/userland-root.sh installs it)"; exit 1; }
        cp -L "$found" "$tree/lib/x86_64-linux-gnu/$name"
        mapfile -t -O "${#queue[@]}" queue < <(needed "$found")
    done
    cp -L "$userland/lib64/ld-linux-x86-64.so.2" "$tree/lib64/ld-linux-x86-64.so.2"
}

# One line for the report: where the VM's C library and libusb came from.
describe_userland() {
    local from=${userland:-/} release libusb
    release=$(cat "$from/etc/debian_version" 2>/dev/null || echo unknown)
    libusb=$(dpkg-query --admindir="$from/var/lib/dpkg" -W -f='${Version}' libusb-1.0-0 2>/dev/null ||
        echo unknown)
    echo "Debian $release (${userland:-this machine}), libusb $libusb"
}

boot() {
    local vmlinuz
    vmlinuz=$(ls "$kernel_tree"/boot/vmlinuz-*)
    say "booting $(basename "$vmlinuz") under QEMU (software emulation), at most ${vm_timeout}s"
    say "userland: $(describe_userland)"
    set +e
    # The console on the first serial port, the scenarios' documents on the second (ttyS1).
    timeout --kill-after=10 "$vm_timeout" qemu-system-x86_64 -accel tcg -m 512 -smp 1 \
        -nographic -serial mon:stdio -serial "file:$work/documents.b64" -no-reboot \
        -kernel "$vmlinuz" -initrd "$work/initramfs.cpio.gz" \
        -append "console=ttyS0 panic=-1 quiet" </dev/null >"$work/console.log" 2>&1
    qemu_status=$?
    set -e
}

# The documents the VM sent, unpacked into build/kernel-usb-documents/SCENARIO/, as many as
# the console announced; promtool checks each metrics document (*.prom) and qmr-labeler-sim
# --replay each support archive (*.tar.gz). Returns 1 on a fault.
check_documents() {
    local dir=$build_dir/kernel-usb-documents announced count file faults=0 problems
    announced=$(sed -n 's/^KBED DOCUMENTS //p' "$work/console.txt")
    rm -rf "$dir"
    mkdir -p "$dir"
    case "$announced" in
        '') say "no documents: the scenarios ended before sending them"; return 1 ;;
        *[!0-9]*) say "the VM's documents: $announced"; return 1 ;;
    esac
    if ! tr -d '\r' <"$work/documents.b64" | base64 -d | tar -x --no-same-owner -C "$dir"; then
        say "the documents from the VM's second serial port do not unpack"
        return 1
    fi
    count=$(find "$dir" -type f | wc -l)
    if [ "$count" -ne "$announced" ]; then
        say "$count documents came back, the VM sent $announced"
        return 1
    fi
    command -v promtool >/dev/null || { say "promtool is missing (apt-get install prometheus)"; return 1; }
    while IFS= read -r file; do
        if problems=$(promtool check metrics <"$file" 2>&1); then
            say "promtool check metrics ${file#"$dir"/}: ok"
        else
            say "promtool check metrics ${file#"$dir"/}: FAILED"
            printf '%s\n' "$problems" | sed 's/^/  /'
            faults=1
        fi
    done < <(find "$dir" -name '*.prom' -type f | sort)
    # Each support archive made on the real stack must replay under umockdev with the same
    # output, exit status and transfers. The replays run side by side.
    local archives=() replays=() i
    mapfile -t archives < <(find "$dir" -name '*.tar.gz' -type f | sort)
    for i in "${!archives[@]}"; do
        PATH=$build_dir/printer/prt:$PATH "$build_dir/emulator/qmr-labeler-sim" \
            --replay "${archives[i]}" >"$work/replay$i.out" 2>"$work/replay$i.err" &
        replays+=($!)
    done
    for i in "${!archives[@]}"; do
        file=${archives[i]#"$dir"/}
        if wait "${replays[i]}"; then
            say "qmr-labeler-sim --replay $file: $(cat "$work/replay$i.out")"
        else
            say "qmr-labeler-sim --replay $file: FAILED (exit status $?)"
            sed 's/^/  /' "$work/replay$i.out" "$work/replay$i.err"
            faults=1
        fi
    done
    return "$faults"
}

report() {
    tr -d '\r' <"$work/console.log" >"$work/console.txt"
    cp "$work/console.txt" "$build_dir/kernel-usb-console.log"
    sed -n '/^KBED \(PASS\|FAIL\)/,/^KBED END/p' "$work/console.txt" |
        grep -v '^KBED \(END\|DOCUMENTS\)' || true
    local end
    end=$(grep '^KBED END' "$work/console.txt" || true)
    if [ -z "$end" ]; then
        if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
            say "FAILED: the VM did not finish within ${vm_timeout}s; its console ends with:"
        else
            say "FAILED: the VM ended (status $qemu_status) before the scenarios finished:"
        fi
        tail -n 30 "$work/console.txt"
        exit 1
    fi
    say "$end"
    local documents=ok
    check_documents || documents=failed
    grep -q '^KBED END passed=[0-9]* failed=0 *$' <<<"$end" || exit 1
    [ "$documents" = ok ] || { say "FAILED: the documents the scenarios sent back"; exit 1; }
}

install_packages
fetch_kernel
build
pack_initramfs
boot
report
