// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_listing.h"

#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "labeler_families.h"
#include "libusb_backend.h"
#include "usb_device_list.h"
#include "usb_port_path.h"
#include "usb_sysfs.h"

namespace prn_aps {
namespace {

constexpr int kInterface = 0;

// The listing's kinds are the families' kinds, number for number.
static_assert(APS_KIND_UNKNOWN == static_cast<gint32>(qmr::Kind::Unknown));
static_assert(APS_KIND_APS == static_cast<gint32>(qmr::Kind::Aps));
static_assert(APS_KIND_PRT == static_cast<gint32>(qmr::Kind::Prt));
static_assert(APS_KIND_GEBE == static_cast<gint32>(qmr::Kind::Gebe));

// libusb opens devices through these nodes (usbfs); checking them opens nothing.
std::string device_node(unsigned bus, unsigned address) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, address);
    return path;
}

std::optional<guint16> hex_attribute(const std::string& dir, const char* name) {
    const std::optional<std::string> text = sysfs_attribute(dir, name);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    gchar* end = nullptr;
    const guint64 value = g_ascii_strtoull(text->c_str(), &end, 16);
    if (*end != '\0' || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<guint16>(value);
}

// Identifiers from the device descriptor libusb keeps, or from sysfs when it has none.
void read_identifiers(libusb_device* device, const std::optional<std::string>& dir,
                      aps_device_info_t& info) {
    libusb_device_descriptor descriptor{};
    info.descriptor_error = libusb_get_device_descriptor(device, &descriptor);
    if (info.descriptor_error == LIBUSB_SUCCESS) {
        info.idVendor = descriptor.idVendor;
        info.idProduct = descriptor.idProduct;
    } else if (dir) {
        info.idVendor = hex_attribute(*dir, "idVendor").value_or(0);
        info.idProduct = hex_attribute(*dir, "idProduct").value_or(0);
    }
}

void read_sysfs(const std::optional<std::string>& dir, aps_device_info_t& info) {
    if (!dir) {
        return;
    }
    if (const auto serial = sysfs_attribute(*dir, "serial")) {
        info.serial = g_strdup(serial->c_str());
    }
    if (const auto driver = sysfs_interface_driver(*dir, kInterface)) {
        info.driver = g_strdup(driver->c_str());
        // usbfs is the driver of an interface that a program claimed through libusb.
        info.held = *driver == "usbfs";
    }
}

void check_access(aps_device_info_t& info) {
    const std::string node = device_node(info.bus_number, info.device_address);
    const int error = access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
    info.access = access_from_errno(error);
    info.access_errno = info.access == APS_ACCESS_ERROR ? error : 0;
}

// The device's sysfs directory: the kernel names it by the port path, so with the path known
// one look suffices; without it (or when the name does not hold) every device is looked at.
std::optional<std::string> device_dir(unsigned bus, unsigned address,
                                      const std::optional<std::string>& port_path) {
    if (port_path) {
        std::string named = std::string(kSysfsRoot) + "/bus/usb/devices/" + *port_path;
        if (sysfs_attribute(named, "busnum") == std::to_string(bus) &&
            sysfs_attribute(named, "devnum") == std::to_string(address)) {
            return named;
        }
    }
    return sysfs_device_dir(kSysfsRoot, bus, address);
}

// The USB port path from libusb's own device record.
std::optional<std::string> port_path_of(libusb_device* device) {
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    return depth > 0 ? format_port_path(libusb_get_bus_number(device),
                                        std::span<const std::uint8_t>(ports, depth))
                     : std::nullopt;
}

// The entry for one device, or nullopt when it belongs to no labeler vendor. A device whose
// identifiers cannot be read at all is listed too: it may be one of ours.
std::optional<aps_device_info_t> describe(libusb_device* device,
                                          const std::optional<std::string>& port_path) {
    aps_device_info_t info{};
    info.bus_number = libusb_get_bus_number(device);
    info.device_address = libusb_get_device_address(device);
    const std::optional<std::string> dir =
        device_dir(info.bus_number, info.device_address, port_path);
    read_identifiers(device, dir, info);
    const bool unknown_ids = info.descriptor_error != LIBUSB_SUCCESS && info.idVendor == 0;
    if (!labeler_vendor(info.idVendor) && !unknown_ids) {
        return std::nullopt;
    }
    info.kind = device_kind(info.idVendor, info.idProduct);
    read_sysfs(dir, info);
    check_access(info);
    return info;
}

}  // namespace

bool labeler_vendor(guint16 vendor) {
    return qmr::labeler_vendor(vendor);
}

gint32 device_kind(guint16 vendor, guint16 product) {
    return static_cast<gint32>(qmr::kind_of(vendor, product));
}

gint32 access_from_errno(int error) {
    switch (error) {
        case 0:
            return APS_ACCESS_OK;
        case EACCES:
        case EPERM:
        case EROFS:
            return APS_ACCESS_DENIED;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return APS_ACCESS_GONE;
        default:
            return APS_ACCESS_ERROR;
    }
}

namespace {

// The listed entries, or nullopt when the bus could not be listed.
std::optional<std::vector<aps_listed_device_t>> listed_devices() {
    if (!libusb_backend_ready()) {
        return std::nullopt;
    }
    const UsbDeviceList list;
    if (list.error() != 0) {
        return std::nullopt;
    }
    std::vector<aps_listed_device_t> found;
    for (libusb_device* device : list.devices()) {
        const std::optional<std::string> path = port_path_of(device);
        if (auto info = describe(device, path)) {
            found.push_back({*info, path ? g_strdup(path->c_str()) : nullptr});
        }
    }
    return found;
}

template <typename Entry>
gint32 hand_out(const std::vector<Entry>& found, Entry** devices) {
    if (found.empty()) {
        return 0;
    }
    *devices = g_new0(Entry, found.size());
    std::copy(found.begin(), found.end(), *devices);
    return static_cast<gint32>(found.size());
}

}  // namespace

gint32 list_devices(aps_device_info_t** devices) {
    *devices = nullptr;
    std::optional<std::vector<aps_listed_device_t>> found = listed_devices();
    if (!found) {
        return APS_IO_ERROR;
    }
    std::vector<aps_device_info_t> infos;
    for (aps_listed_device_t& entry : *found) {
        infos.push_back(entry.info);
        g_free(entry.port_path);
    }
    return hand_out(infos, devices);
}

gint32 list_devices_with_ports(aps_listed_device_t** devices) {
    *devices = nullptr;
    const std::optional<std::vector<aps_listed_device_t>> found = listed_devices();
    return found ? hand_out(*found, devices) : APS_IO_ERROR;
}

void free_listed_devices(aps_listed_device_t* devices, gint32 count) {
    if (devices == nullptr) {
        return;
    }
    for (gint32 i = 0; i < count; ++i) {
        g_free(devices[i].info.serial);
        g_free(devices[i].info.driver);
        g_free(devices[i].port_path);
    }
    g_free(devices);
}

void free_device_list(aps_device_info_t* devices, gint32 count) {
    if (devices == nullptr) {
        return;
    }
    for (gint32 i = 0; i < count; ++i) {
        g_free(devices[i].serial);
        g_free(devices[i].driver);
    }
    g_free(devices);
}

}  // namespace prn_aps
