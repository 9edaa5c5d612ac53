// SPDX-License-Identifier: LGPL-2.1-or-later
// hold-interface: claims interface 0 of a device through usbfs and keeps it until killed, as
// another program using the labeler would. A kernel driver bound to it (usblp) is let go first,
// as such a program's libusb does when it detaches drivers.
//
// usage: hold-interface /dev/bus/usb/BBB/DDD
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold-interface /dev/bus/usb/BBB/DDD\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "hold-interface: open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Any driver is released and the interface claimed in one step, so nothing can bind between.
    usbdevfs_disconnect_claim claim{};
    claim.interface = 0;
    if (ioctl(fd, USBDEVFS_DISCONNECT_CLAIM, &claim) != 0) {
        std::fprintf(stderr, "hold-interface: claim: %s\n", std::strerror(errno));
        close(fd);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    pause();
    close(fd);
    return 0;
}
