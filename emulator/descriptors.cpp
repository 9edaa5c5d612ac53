// SPDX-License-Identifier: LGPL-2.1-or-later
#include "descriptors.h"

#include <glib.h>

#include <array>
#include <cstdio>

namespace qmr::emu::detail {
namespace {

// These numbers are announced by device_descriptor and looked up again by string_descriptor, so
// both must use the same constants. Zero can't be one of them: in a descriptor it means "no
// string", and as a request it asks for the language list.
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;

constexpr std::uint8_t kInterfaceLength = 9;
constexpr std::uint8_t kEndpointLength = 7;
constexpr std::uint8_t kConfigurationLength = 9;
// 9 + 9 + 2 * 7 = 32 bytes. It is both the array size and the total length sent to the host.
// Adding a descriptor without raising it fails to compile, but raising it too far leaves silent
// zero bytes at the end.
constexpr std::uint16_t kTotalConfigurationLength =
    kConfigurationLength + kInterfaceLength + 2 * kEndpointLength;

// USB sends two-byte fields low byte first, so each call to low() is followed by high() of the
// same value: 0x0200 goes out as 00 02.
constexpr std::uint8_t low(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

constexpr std::uint8_t high(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}

// An empty text is announced as index 0, in line with string_descriptor, which has nothing to
// return for it.
std::uint8_t string_index(const std::string& text, std::uint8_t index) {
    return text.empty() ? 0 : index;
}

// Two lower-case digits per byte, without separators; the third char of the buffer holds the
// terminator.
std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[3];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// A record attribute; escaped because serial numbers and names come from tests.
std::string attribute(const char* name, const std::string& value) {
    // g_strescape returns a new allocation, which is freed once its text has been copied into the
    // line.
    gchar* escaped = g_strescape(value.c_str(), nullptr);
    // The line ends in a literal backslash and n, then a real newline: the first belongs to the
    // value, as sysfs values end in a newline, and the second ends the record line. It is appended
    // after escaping, since escaping would double its backslash.
    std::string line = std::string("A: ") + name + "=" + escaped + "\\n\n";
    g_free(escaped);
    return line;
}

// The format must consume exactly one unsigned value. Output beyond 31 characters would be cut;
// the longest format here, the device node, needs 27 even with a ten-digit number.
std::string format(const char* fmt, unsigned value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace

// Each descriptor is built whole in its fixed layout: growing a vector piece by piece made
// GCC 12 at -O3 report a bogus overread inside the vector's reallocation.

// USB 2.0, class per interface, one configuration.
Bytes device_descriptor(const DeviceSpec& spec) {
    const std::array<std::uint8_t, 18> descriptor{
        18,
        1,
        low(0x0200),
        high(0x0200),
        0,
        0,
        0,
        kMaxPacket,
        low(spec.vendor_id),
        high(spec.vendor_id),
        low(spec.product_id),
        high(spec.product_id),
        low(spec.bcd_device),
        high(spec.bcd_device),
        string_index(spec.manufacturer, kManufacturerIndex),
        string_index(spec.product, kProductIndex),
        string_index(spec.serial, kSerialIndex),
        1};
    return {descriptor.begin(), descriptor.end()};
}

// Configuration 1 (one interface, self powered, 100 mA), interface 0 with two endpoints, and
// the bulk OUT and IN pipes. A printer-class interface has subclass 1 (printers) and
// protocol 2 (bidirectional).
Bytes configuration_descriptor(const DeviceSpec& spec) {
    // 7 is the USB printer class; any other class gets subclass and protocol 0.
    const bool printer = spec.interface_class == 7;
    const std::uint8_t subclass = printer ? 1 : 0;
    const std::uint8_t protocol = printer ? 2 : 0;
    // The order of the bytes is the wire layout. Current is given in units of 2 mA, so 50 means
    // 100 mA. The endpoint addresses are copied from the spec unchanged, so the IN address must
    // already carry its direction bit, 0x80.
    const std::array<std::uint8_t, kTotalConfigurationLength> descriptor{
        kConfigurationLength,
        2,
        low(kTotalConfigurationLength),
        high(kTotalConfigurationLength),
        1,
        1,
        0,
        0xC0,
        50,
        kInterfaceLength,
        4,
        0,
        0,
        2,
        spec.interface_class,
        subclass,
        protocol,
        0,
        kEndpointLength,
        5,
        spec.bulk_out_endpoint,
        2,
        low(kMaxPacket),
        high(kMaxPacket),
        0,
        kEndpointLength,
        5,
        spec.bulk_in_endpoint,
        2,
        low(kMaxPacket),
        high(kMaxPacket),
        0};
    return {descriptor.begin(), descriptor.end()};
}

// Returns nullopt both for an index that isn't known and for a text the spec leaves empty; index 0
// is answered even when all three texts are empty.
std::optional<Bytes> string_descriptor(const DeviceSpec& spec, std::uint8_t index) {
    if (index == 0) {
        return Bytes{4, 3, 0x09, 0x04};  // US English only
    }
    const std::string* text = nullptr;
    if (index == kManufacturerIndex) {
        text = &spec.manufacturer;
    } else if (index == kProductIndex) {
        text = &spec.product;
    } else if (index == kSerialIndex) {
        text = &spec.serial;
    }
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    // A descriptor holds at most 126 UTF-16 units; texts are ASCII.
    const std::size_t units = std::min<std::size_t>(text->size(), 126);
    // Two header bytes plus two per character, zero-filled so that the high bytes need no writing.
    // With 126 characters the size is 254; 127 would make it 256, which the one-byte length below
    // would turn into 0. Longer texts are cut.
    Bytes out(2 + 2 * units, 0);
    out[0] = static_cast<std::uint8_t>(out.size());
    out[1] = 3;
    for (std::size_t i = 0; i < units; ++i) {
        out[2 + 2 * i] = static_cast<std::uint8_t>((*text)[i]);  // UTF-16LE, high byte 0
    }
    return out;
}

// Device 1 on a Linux USB bus is the root hub, so index 0 becomes device 2.
int device_number(int index) {
    return 2 + index;
}

// The number is padded to three digits: index 0 gives /dev/bus/usb/001/002.
std::string device_node(int index) {
    return format("/dev/bus/usb/001/%03u", static_cast<unsigned>(device_number(index)));
}

// Describes one emulated device as text lines. Port and device number are separate offsets from
// the index: index 0 sits on port 1 as device 2. Each index needs to be used once, or two records
// would share a path and a node.
std::string udev_record(const DeviceSpec& spec, int index) {
    const auto devnum = static_cast<unsigned>(device_number(index));
    const auto port = static_cast<unsigned>(index + 1);
    Bytes descriptors = device_descriptor(spec);
    Bytes config = configuration_descriptor(spec);
    // The configuration follows the device descriptor directly, as in the sysfs "descriptors"
    // file: 18 + 32 = 50 bytes, so 100 hex digits in the last line of the record.
    descriptors.insert(descriptors.end(), config.begin(), config.end());

    std::string r = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + format("%u", port) + "\n";
    r += "N: bus/usb/001/" + format("%03u", devnum) + "\n";
    r += "E: SUBSYSTEM=usb\n";
    r += "E: DEVTYPE=usb_device\n";
    r += "E: DRIVER=usb\n";
    r += "E: DEVNAME=" + device_node(index) + "\n";
    r += "E: BUSNUM=001\n";
    r += "E: DEVNUM=" + format("%03u", devnum) + "\n";
    // PRODUCT carries the ids without leading zeros, unlike the padded idVendor and idProduct
    // below: 0x0011 is "11" here and "0011" there.
    r += "E: PRODUCT=" + format("%x", spec.vendor_id) + "/" + format("%x", spec.product_id) + "/" +
         format("%x", spec.bcd_device) + "\n";
    r += attribute("busnum", "1");
    r += attribute("devnum", format("%u", devnum));
    r += attribute("devpath", format("%u", port));
    r += attribute("idVendor", format("%04x", spec.vendor_id));
    r += attribute("idProduct", format("%04x", spec.product_id));
    r += attribute("bcdDevice", format("%04x", spec.bcd_device));
    r += attribute("bDeviceClass", "00");
    r += attribute("bMaxPacketSize0", format("%u", kMaxPacket));
    r += attribute("bNumConfigurations", "1");
    r += attribute("bConfigurationValue", "1");
    // The leading space is deliberate: the kernel pads this value to two characters, and the
    // version below likewise.
    r += attribute("bNumInterfaces", " 1");
    r += attribute("speed", "12");
    r += attribute("version", " 2.00");
    // A text that is empty gets no attribute at all, which agrees with the index 0 in the device
    // descriptor.
    if (!spec.serial.empty()) {
        r += attribute("serial", spec.serial);
    }
    if (!spec.manufacturer.empty()) {
        r += attribute("manufacturer", spec.manufacturer);
    }
    if (!spec.product.empty()) {
        r += attribute("product", spec.product);
    }
    r += "H: descriptors=" + hex(descriptors) + "\n";
    return r;
}

}  // namespace qmr::emu::detail
