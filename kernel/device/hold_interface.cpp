// hold-interface: claims interface 0 of a device through usbfs and keeps it until killed, as
// another program using the labeler would.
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
    unsigned int interface = 0;
    if (ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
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
