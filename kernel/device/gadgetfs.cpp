// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gadgetfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kbed {
namespace {

// Turns an Identity into raw USB descriptors and drives the gadgetfs files with them. plug_in has
// to come first, since the endpoint files appear only once the controller file has accepted the
// descriptors; open_bulk_endpoint then configures each endpoint before data can flow.
// string_descriptor and the two answer functions serve the control requests that arrive on ep0
// meanwhile. Open files are owned by Fd, so an error thrown halfway closes them.
constexpr std::uint16_t kFullSpeedPacket = 64;
constexpr std::uint16_t kHighSpeedPacket = 512;
constexpr std::uint8_t kPrinterClass = 7;

enum StringIndex : std::uint8_t { kManufacturer = 1, kProduct = 2, kSerial = 3 };

// The size is passed separately because a struct can be longer than its wire form:
// usb_endpoint_descriptor has 9 bytes, but a bulk endpoint sends only the first 7.
void put(Bytes& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Makes a single write call, as gadgetfs parses each configuration message as a whole; a partial
// write is an error and is not continued.
void write_all(int fd, const Bytes& bytes, const char* what) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

usb_endpoint_descriptor endpoint(std::uint8_t address, std::uint16_t packet) {
    usb_endpoint_descriptor descriptor{};
    descriptor.bLength = USB_DT_ENDPOINT_SIZE;
    descriptor.bDescriptorType = USB_DT_ENDPOINT;
    descriptor.bEndpointAddress = address;
    descriptor.bmAttributes = USB_ENDPOINT_XFER_BULK;
    descriptor.wMaxPacketSize = packet;
    return descriptor;
}

// Configuration, interface and both endpoints, full speed only: the device connects at full
// speed like the labelers themselves.
Bytes configuration(const Identity& identity) {
    usb_config_descriptor config{};
    config.bLength = USB_DT_CONFIG_SIZE;
    config.bDescriptorType = USB_DT_CONFIG;
    // 9 + 9 + 2 * 7 = 32 bytes. gadgetfs uses this total to find the device descriptor behind the
    // configuration, so it has to match what is appended below.
    config.wTotalLength = USB_DT_CONFIG_SIZE + USB_DT_INTERFACE_SIZE + 2 * USB_DT_ENDPOINT_SIZE;
    config.bNumInterfaces = 1;
    config.bConfigurationValue = 1;
    config.bmAttributes = USB_CONFIG_ATT_ONE | USB_CONFIG_ATT_SELFPOWER;
    // Counted in units of 2 mA, so 50 means 100 mA.
    config.bMaxPower = 50;
    usb_interface_descriptor intf{};
    intf.bLength = USB_DT_INTERFACE_SIZE;
    intf.bDescriptorType = USB_DT_INTERFACE;
    intf.bNumEndpoints = 2;
    intf.bInterfaceClass = identity.interface_class;
    const bool printer = identity.interface_class == kPrinterClass;
    intf.bInterfaceSubClass = printer ? 1 : 0;  // printer
    intf.bInterfaceProtocol = printer ? 2 : 0;  // bidirectional
    Bytes out;
    put(out, &config, USB_DT_CONFIG_SIZE);
    put(out, &intf, USB_DT_INTERFACE_SIZE);
    for (const std::uint8_t address : {identity.endpoint_out, identity.endpoint_in}) {
        const usb_endpoint_descriptor descriptor = endpoint(address, kFullSpeedPacket);
        put(out, &descriptor, USB_DT_ENDPOINT_SIZE);
    }
    return out;
}

Bytes device_descriptor(const Identity& identity) {
    usb_device_descriptor device{};
    device.bLength = USB_DT_DEVICE_SIZE;
    device.bDescriptorType = USB_DT_DEVICE;
    device.bcdUSB = 0x0200;
    device.bMaxPacketSize0 = kFullSpeedPacket;
    device.idVendor = identity.vendor_id;
    device.idProduct = identity.product_id;
    device.bcdDevice = 0x0100;
    // Index 0 tells the host there is no such string; string_descriptor likewise returns nullopt
    // for an empty text, and the two have to agree.
    device.iManufacturer = identity.manufacturer.empty() ? 0 : kManufacturer;
    device.iProduct = identity.product.empty() ? 0 : kProduct;
    device.iSerialNumber = identity.serial.empty() ? 0 : kSerial;
    device.bNumConfigurations = 1;
    Bytes out;
    put(out, &device, USB_DT_DEVICE_SIZE);
    return out;
}

// 0x02 gives ep2out-bulk and 0x82 gives ep2in-bulk: the low four bits are the number, the top bit
// the direction.
std::string endpoint_file(std::uint8_t address) {
    const bool in = (address & USB_DIR_IN) != 0;
    return "ep" + std::to_string(address & USB_ENDPOINT_NUMBER_MASK) + (in ? "in" : "out") +
           "-bulk";
}

}  // namespace

// Closes the descriptor held so far, then leaves the source at -1 so that only one Fd closes the
// file. Without the self check, assigning an Fd to itself would close it and lose its number.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

Fd plug_in(const std::string& gadget_dir, const Identity& identity) {
    Fd ep0(open((gadget_dir + "/dummy_udc").c_str(), O_RDWR));
    if (!ep0.valid()) {
        throw std::runtime_error("open " + gadget_dir + "/dummy_udc: " + std::strerror(errno));
    }
    Bytes message(4, 0);  // tag 0: one configuration, then the device descriptor
    const Bytes config = configuration(identity);
    const Bytes device = device_descriptor(identity);
    message.insert(message.end(), config.begin(), config.end());
    message.insert(message.end(), device.begin(), device.end());
    // The message is 4 + 32 + 18 = 54 bytes. The caller has to keep the returned Fd, since closing
    // ep0 takes the device off the bus.
    write_all(ep0.get(), message, "write descriptors");
    return ep0;
}

Fd open_bulk_endpoint(const std::string& gadget_dir, std::uint8_t address) {
    const std::string path = gadget_dir + "/" + endpoint_file(address);
    Fd fd(open(path.c_str(), O_RDWR));
    if (!fd.valid()) {
        throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    }
    Bytes message(4, 0);
    message[0] = 1;  // tag 1: full speed, then high speed endpoint descriptor
    const usb_endpoint_descriptor full = endpoint(address, kFullSpeedPacket);
    // Bulk endpoints at high speed need 512-byte packets, so this descriptor differs from the
    // first even though the device connects at full speed.
    const usb_endpoint_descriptor high = endpoint(address, kHighSpeedPacket);
    put(message, &full, USB_DT_ENDPOINT_SIZE);
    put(message, &high, USB_DT_ENDPOINT_SIZE);
    // This first write only configures the endpoint; later reads and writes on the same descriptor
    // carry bulk data.
    write_all(fd.get(), message, ("configure " + path).c_str());
    return fd;
}

std::optional<Bytes> string_descriptor(const Identity& identity, std::uint8_t index) {
    if (index == 0) {
        return Bytes{4, USB_DT_STRING, 0x09, 0x04};  // US English
    }
    const std::string* text = nullptr;
    switch (index) {
        case kManufacturer:
            text = &identity.manufacturer;
            break;
        case kProduct:
            text = &identity.product;
            break;
        case kSerial:
            text = &identity.serial;
            break;
        default:
            return std::nullopt;
    }
    if (text->empty()) {
        return std::nullopt;
    }
    // The length is one byte, so a text may have at most 126 characters (2 + 2 * 126 = 254). Each
    // char becomes one UTF-16 unit, low byte first: "AB" gives 06 03 41 00 42 00.
    Bytes out{static_cast<std::uint8_t>(2 + 2 * text->size()), USB_DT_STRING};
    for (const char c : *text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// gadgetfs stalls a control request on an I/O in the wrong direction.
void answer_in(int ep0, const usb_ctrlrequest& setup, const std::optional<Bytes>& data) {
    std::uint8_t none = 0;
    // No data means a stall, while an empty Bytes is sent as a zero-length answer. Longer data is
    // cut to wLength: a host asking for 2 bytes of the 4-byte language list gets 2.
    if (!data) {
        (void)!read(ep0, &none, 0);
    } else if (write(ep0, data->data(), std::min<std::size_t>(data->size(), setup.wLength)) < 0) {
        std::perror("ep0 answer");
    }
}

// Mirror image of answer_in: here the zero-length read acknowledges and the zero-length write
// stalls. A failed acknowledgement is only reported, so the caller goes on to the next event.
void answer_out(int ep0, bool accepted) {
    std::uint8_t none = 0;
    if (!accepted) {
        (void)!write(ep0, &none, 0);
    } else if (read(ep0, &none, 0) < 0) {
        std::perror("ep0 acknowledge");
    }
}

}  // namespace kbed
