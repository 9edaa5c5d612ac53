// SPDX-License-Identifier: LGPL-2.1-or-later
#include "functionfs.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kbed {
namespace {

// Builds a USB gadget under configfs, passes raw descriptor bytes to its FunctionFS instance
// through ep0, and opens the bulk endpoint files. The constructor clears what an earlier run left,
// then makes the gadget, function and mount in turn; plug_in binds the result to the UDC, and
// open_endpoint follows once the host has enabled the function. These steps share the paths and
// the open ep0. If the constructor throws, what it already made stays until the next construction
// for the same UDC removes it.
constexpr const char* kConfigfs = "/sys/kernel/config/usb_gadget";
constexpr std::uint16_t kFullSpeedPacket = 64;
constexpr std::uint8_t kPrinterClass = 7;
// Endpoint files are numbered from 1 in descriptor order, so for OUT to be ep4, 4 - 1 = 3
// endpoints have to come before it.
constexpr int kSpareEndpoints = kFfsEndpointOut - 1;

// Reads errno, so it has to follow the failed call directly; in the callers, an Fd closes only
// after this text is built.
std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Opens without O_CREAT: configfs provides the attribute files when their directory is made. A
// partial write counts as failure.
void write_file(const std::string& path, const std::string& text) {
    const Fd fd(open(path.c_str(), O_WRONLY));
    if (!fd.valid() ||
        write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error(failure("write " + path));
    }
}

void make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        throw std::runtime_error(failure("mkdir " + path));
    }
}

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

void put_le32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_endpoint(Bytes& out, std::uint8_t address) {
    out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK,
                           static_cast<std::uint8_t>(kFullSpeedPacket & 0xFF),
                           static_cast<std::uint8_t>(kFullSpeedPacket >> 8U), 0});
}

// Full speed only, like the labelers: one interface, the spare IN endpoints, then OUT and IN.
// The addresses written here only name the endpoints; the UDC driver gives the real ones.
Bytes descriptors(const Identity& identity) {
    const bool printer = identity.interface_class == kPrinterClass;
    Bytes body{USB_DT_INTERFACE_SIZE,
               USB_DT_INTERFACE,
               0,
               0,
               static_cast<std::uint8_t>(kSpareEndpoints + 2),
               identity.interface_class,
               static_cast<std::uint8_t>(printer ? 1 : 0),
               static_cast<std::uint8_t>(printer ? 2 : 0),
               0};
    for (int spare = 0; spare < kSpareEndpoints; ++spare) {
        put_endpoint(body, static_cast<std::uint8_t>(USB_DIR_IN | (spare + 3)));
    }
    // OUT before IN makes them ep4 and ep5, matching kFfsEndpointOut and kFfsEndpointIn; swapped,
    // open_endpoint would reject the addresses.
    put_endpoint(body, identity.endpoint_out);
    put_endpoint(body, identity.endpoint_in);
    Bytes out;
    put_le32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // The length includes this 16-byte header: 9 for the interface plus five endpoints of 7 is 44,
    // so 60 is written. The kernel refuses a block whose length disagrees.
    put_le32(out, static_cast<std::uint32_t>(16 + body.size()));
    put_le32(out, FUNCTIONFS_HAS_FS_DESC);
    put_le32(out, 1 + kSpareEndpoints + 2);  // descriptors at full speed
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// FunctionFS expects a strings block after the descriptors even when there are no strings; it is
// then just four 32-bit words.
Bytes no_strings() {
    Bytes out;
    put_le32(out, FUNCTIONFS_STRINGS_MAGIC);
    put_le32(out, 16);
    put_le32(out, 0);  // strings
    put_le32(out, 0);  // languages
    return out;
}

// What an earlier device on this UDC left (its process was killed): each step may already be
// undone.
void remove_leftovers(const std::string& gadget, const std::string& function,
                      const std::string& mount_point) {
    const int fd = open((gadget + "/UDC").c_str(), O_WRONLY);
    if (fd >= 0) {
        (void)!write(fd, "\n", 1);
        close(fd);
    }
    // Unbinding came first; the rest goes from the inside out, as configfs refuses to remove a
    // directory still in use. If the gadget directory survives, make_dir stops the constructor.
    unlink((gadget + "/configs/c.1/" + function).c_str());
    rmdir((gadget + "/configs/c.1").c_str());
    umount(mount_point.c_str());
    rmdir((gadget + "/functions/" + function).c_str());
    rmdir((gadget + "/strings/0x409").c_str());
    rmdir(gadget.c_str());
}

}  // namespace

FunctionFsGadget::FunctionFsGadget(const std::string& udc, const Identity& identity) : udc_(udc) {
    // dummy_udc.1 gives kbed_dummy_udc_1 on each run, which is how leftovers are found. udc_ keeps
    // the dot, as plug_in needs the controller's real name.
    std::string name = "kbed_" + udc;
    for (char& c : name) {
        c = c == '.' ? '_' : c;
    }
    gadget_ = std::string(kConfigfs) + "/" + name;
    mount_ = "/dev/ffs-" + name;
    const std::string function = "ffs." + name;
    remove_leftovers(gadget_, function, mount_);

    make_dir(gadget_);
    write_file(gadget_ + "/idVendor", hex4(identity.vendor_id));
    write_file(gadget_ + "/idProduct", hex4(identity.product_id));
    write_file(gadget_ + "/bcdDevice", "0x0100");
    write_file(gadget_ + "/bcdUSB", "0x0200");
    make_dir(gadget_ + "/strings/0x409");
    write_file(gadget_ + "/strings/0x409/manufacturer", identity.manufacturer);
    write_file(gadget_ + "/strings/0x409/product", identity.product);
    write_file(gadget_ + "/strings/0x409/serialnumber", identity.serial);
    make_dir(gadget_ + "/configs/c.1");
    write_file(gadget_ + "/configs/c.1/bmAttributes", "0xc0");  // self-powered
    write_file(gadget_ + "/configs/c.1/MaxPower", "100");
    make_dir(gadget_ + "/functions/" + function);
    if (symlink((gadget_ + "/functions/" + function).c_str(),
                (gadget_ + "/configs/c.1/" + function).c_str()) != 0) {
        throw std::runtime_error(failure("link " + function));
    }
    // The result is ignored because remove_leftovers unmounts this directory but does not delete
    // it; if it is really missing, mount fails.
    mkdir(mount_.c_str(), 0755);
    if (mount(name.c_str(), mount_.c_str(), "functionfs", 0, nullptr) != 0) {
        throw std::runtime_error(failure("mount functionfs " + name));
    }
    ep0_ = Fd(open((mount_ + "/ep0").c_str(), O_RDWR));
    if (!ep0_.valid()) {
        throw std::runtime_error(failure("open " + mount_ + "/ep0"));
    }
    // The order is fixed: descriptors, then strings, each in a single write. The ep1 to ep5 files
    // appear only after both.
    for (const Bytes& part : {descriptors(identity), no_strings()}) {
        if (write(ep0_.get(), part.data(), part.size()) != static_cast<ssize_t>(part.size())) {
            throw std::runtime_error(failure("write FunctionFS descriptors"));
        }
    }
}

// Needs the finished constructor: the kernel will not bind a gadget whose FunctionFS descriptors
// have not been written.
void FunctionFsGadget::plug_in() const {
    write_file(gadget_ + "/UDC", udc_);
}

Fd FunctionFsGadget::open_endpoint(int index, std::uint8_t address) const {
    const std::string path = mount_ + "/ep" + std::to_string(index);
    Fd fd(open(path.c_str(), O_RDWR));
    if (!fd.valid()) {
        throw std::runtime_error(failure("open " + path));
    }
    usb_endpoint_descriptor given{};
    // Returns the descriptor in use, with the address the UDC driver assigned instead of the one
    // written to ep0.
    if (ioctl(fd.get(), FUNCTIONFS_ENDPOINT_DESC, &given) != 0) {
        throw std::runtime_error(failure("endpoint descriptor of " + path));
    }
    if (given.bEndpointAddress != address) {
        char text[80];
        std::snprintf(text, sizeof text, "%s is endpoint 0x%02x on the bus, not 0x%02x",
                      path.c_str(), given.bEndpointAddress, address);
        throw std::runtime_error(text);
    }
    return fd;
}

}  // namespace kbed
