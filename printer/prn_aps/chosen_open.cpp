// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening one device chosen among several of the same kind, by its USB port path or its
// serial number. The choice is made from libusb's device list and sysfs; only the chosen
// device is opened.
#include <libusb.h>

#include <optional>
#include <string>

#include "device_listing.h"
#include "gebe_backend.h"
#include "gebe_library.h"
#include "libusb_backend.h"
#include "port_record.h"
#include "prn_aps.h"
#include "usb_device_list.h"
#include "usb_port_path.h"
#include "usb_sysfs.h"

namespace {

using prn_aps::kSysfsRoot;

// Opens one labeler out of several alike, chosen by port path, by serial number, or by the bus and
// address a listing gave. Each entry point first splits on through_vendor_library: that printer
// can be opened by serial only, so a port or an address must first be checked against the system's
// device list. Other devices go to libusb_port_open_where with a predicate that expresses the
// choice. The result is gathered in a local outcome and copied to the caller's at the end, whether
// or not a port opened.
bool at_port(libusb_device* device, const std::string& port_path) {
    return prn_aps::device_port_path(kSysfsRoot, libusb_get_bus_number(device),
                                     libusb_get_device_address(device)) == port_path;
}

// A device whose serial is unknown yields an empty optional, which equals no string, not even an
// empty one, so it never matches.
bool has_serial(libusb_device* device, const std::string& serial) {
    return prn_aps::device_serial(kSysfsRoot, libusb_get_bus_number(device),
                                  libusb_get_device_address(device)) == serial;
}

// Whether the device a listing gave at `bus`/`address` is still there with the same
// identifiers and, when given, the same serial.
bool still_listed(guint8 bus, guint8 address, gint32 vendor, gint32 product,
                  const std::optional<std::string>& serial) {
    const prn_aps::UsbDeviceList list;
    for (libusb_device* device : list.devices()) {
        if (libusb_get_bus_number(device) != bus || libusb_get_device_address(device) != address) {
            continue;
        }
        libusb_device_descriptor descriptor{};
        // The first device at this bus and address settles the answer, without looking further. A
        // descriptor that cannot be read counts as a changed device. The identifiers arrive as
        // 32-bit values and are narrowed to the descriptor's 16 bits; without a serial they alone
        // decide.
        return libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
               descriptor.idVendor == static_cast<guint16>(vendor) &&
               descriptor.idProduct == static_cast<guint16>(product) &&
               (!serial || has_serial(device, *serial));
    }
    return false;
}

void put_outcome(aps_open_outcome_t* outcome, const aps_open_outcome_t& met) {
    if (outcome != nullptr) {
        *outcome = met;
    }
}

aps_handle_usb_t gebe_by_serial(gint32 vendor, gint32 product, const gchar* serial,
                                aps_open_outcome_t& met) {
    // Tells the failures apart: with no port, a count above 1 means several printers share the
    // serial. A count of 0 or 1 gives not present, so a single match that would not open is
    // reported that way too.
    int fitting = 0;
    aps_handle_usb_t port = prn_aps::gebe_open_serial(vendor, product, serial, fitting);
    met.reason = port != nullptr ? APS_OPEN_OPENED
                                 : (fitting > 1 ? APS_OPEN_AMBIGUOUS : APS_OPEN_NOT_PRESENT);
    return port;
}

// The vendor library knows no ports: the printer at the port is found in sysfs, then opened
// through the library by the serial the kernel read from it.
aps_handle_usb_t gebe_by_port(gint32 vendor, gint32 product, const std::string& port_path,
                              const gchar* serial, aps_open_outcome_t& met) {
    // Stands for the early return below, where gebe_by_serial never gets to set a reason.
    met.reason = APS_OPEN_NOT_PRESENT;
    aps_device_info_t* devices = nullptr;
    const gint32 count = prn_aps::list_devices(&devices);
    std::optional<std::string> found;
    // A negative count, meaning the listing failed, runs no iteration and ends as not present.
    for (gint32 i = 0; i < count; ++i) {
        const aps_device_info_t& device = devices[i];
        // A printer without a serial is passed over even at the right port, since the serial is
        // the only key the library can open it by. The sysfs path is looked up last, for devices
        // that pass the cheaper tests.
        if (device.idVendor == static_cast<guint16>(vendor) &&
            device.idProduct == static_cast<guint16>(product) && device.serial != nullptr &&
            prn_aps::device_port_path(kSysfsRoot, device.bus_number, device.device_address) ==
                port_path) {
            // Copies the text, which must outlive the list freed below.
            found = device.serial;
        }
    }
    prn_aps::free_device_list(devices, count);
    // A serial from the caller is an extra condition on the printer at the port, not another way
    // to find one.
    if (!found || (serial != nullptr && *found != serial)) {
        return nullptr;
    }
    // The serial makes the final choice, so two printers that share it end as ambiguous even
    // though the port named just one.
    return gebe_by_serial(vendor, product, found->c_str(), met);
}

}  // namespace

extern "C" {

gboolean aps_valid_port_path(const gchar* text) {
    return text != nullptr && prn_aps::valid_port_path(text) ? TRUE : FALSE;
}

gchar* aps_usb_port_path(guint8 bus_number, guint8 device_address) {
    const std::optional<std::string> path =
        prn_aps::device_port_path(kSysfsRoot, bus_number, device_address);
    return path ? g_strdup(path->c_str()) : nullptr;
}

aps_handle_usb_t aps_open_by_port(gint32 idVendor, gint32 idProduct, const gchar* port_path,
                                  const gchar* serial, aps_open_outcome_t* outcome, GError** err) {
    aps_open_outcome_t met{};
    met.reason = APS_OPEN_NOT_PRESENT;
    aps_handle_usb_t port = nullptr;
    // A null or malformed path ends as not present, with err untouched. The check also has to
    // precede the std::string, which must not be built from null.
    if (aps_valid_port_path(port_path)) {
        const std::string wanted = port_path;
        if (prn_aps::through_vendor_library(idVendor, idProduct)) {
            // The vendor path is not handed err, so a failure there shows in the outcome only.
            port = gebe_by_port(idVendor, idProduct, wanted, serial, met);
        } else {
            const std::optional<std::string> wanted_serial =
                serial != nullptr ? std::optional<std::string>(serial) : std::nullopt;
            port = prn_aps::libusb_port_open_where(
                idVendor, idProduct,
                [&](libusb_device* device) {
                    // The port is compared first, so the serial is read only for the device at
                    // that place.
                    return at_port(device, wanted) &&
                           (!wanted_serial || has_serial(device, *wanted_serial));
                },
                true, met, err);
        }
    }
    put_outcome(outcome, met);
    return port;
}

aps_handle_usb_t aps_open_by_serial(gint32 idVendor, gint32 idProduct, const gchar* serial,
                                    aps_open_outcome_t* outcome, GError** err) {
    aps_open_outcome_t met{};
    met.reason = APS_OPEN_NOT_PRESENT;
    aps_handle_usb_t port = nullptr;
    // A null serial selects nothing here, whereas in aps_open_by_port and aps_open_listed it means
    // that the serial does not matter.
    if (serial != nullptr) {
        if (prn_aps::through_vendor_library(idVendor, idProduct)) {
            port = gebe_by_serial(idVendor, idProduct, serial, met);
        } else {
            const std::string wanted = serial;
            port = prn_aps::libusb_port_open_where(
                idVendor, idProduct,
                [&](libusb_device* device) { return has_serial(device, wanted); }, true, met, err);
        }
    }
    put_outcome(outcome, met);
    return port;
}

aps_handle_usb_t aps_open_listed(guint8 bus_number, guint8 device_address, gint32 idVendor,
                                 gint32 idProduct, const gchar* serial, aps_open_outcome_t* outcome,
                                 GError** err) {
    // The zeroed reason equals APS_OPEN_OPENED, so a branch added to the vendor path must set its
    // own.
    aps_open_outcome_t met{};
    aps_handle_usb_t port = nullptr;
    const std::optional<std::string> wanted_serial =
        serial != nullptr ? std::optional<std::string>(serial) : std::nullopt;
    if (prn_aps::through_vendor_library(idVendor, idProduct)) {
        // The library knows its printers by serial only: the kernel's word that the listed
        // device is still there, unchanged, comes first.
        const bool same =
            still_listed(bus_number, device_address, idVendor, idProduct, wanted_serial);
        // Presence is judged before the library is loaded, so a device that has left is reported
        // as gone even where the library is missing too.
        if (!same) {
            met.reason = APS_OPEN_GONE;
        } else if (prn_aps::gebe_library() == nullptr) {
            met.reason = APS_OPEN_NO_LIBRARY;
        } else {
            int fitting = 0;
            port = prn_aps::gebe_open_serial(idVendor, idProduct, serial, fitting);
            // Unlike gebe_by_serial, this turns a failure with at most one match into gone,
            // because the device was there a moment ago.
            met.reason = port != nullptr ? APS_OPEN_OPENED
                                         : (fitting > 1 ? APS_OPEN_AMBIGUOUS : APS_OPEN_GONE);
        }
        // The place and identifiers are the caller's own, filled in for failures as well, since
        // the library path reports none.
        met.bus_number = bus_number;
        met.device_address = device_address;
        met.idVendor = static_cast<guint16>(idVendor);
        met.idProduct = static_cast<guint16>(idProduct);
    } else {
        port = prn_aps::libusb_port_open_where(
            idVendor, idProduct,
            [&](libusb_device* device) {
                return libusb_get_bus_number(device) == bus_number &&
                       libusb_get_device_address(device) == device_address &&
                       (!wanted_serial || has_serial(device, *wanted_serial));
            },
            true, met, err);
        // Only this reason is rewritten; others, such as busy or no permission, reach the caller
        // as they were met.
        if (met.reason == APS_OPEN_NOT_PRESENT) {
            // It was listed: what is not there now left the bus or was replaced.
            met.reason = APS_OPEN_GONE;
        }
    }
    put_outcome(outcome, met);
    return port;
}

gchar* aps_port_serial_number(aps_handle_usb_t port) {
    if (port == nullptr) {
        return nullptr;
    }
    // A port without a libusb handle belongs to the vendor library, and its serial is kept in the
    // port record.
    if (port->handle == nullptr) {
        return g_strdup(port->sSerialNumber);
    }
    // libusb_get_device adds no reference, so there is nothing to release here.
    libusb_device* device = libusb_get_device(port->handle);
    const std::optional<std::string> serial = prn_aps::device_serial(
        kSysfsRoot, libusb_get_bus_number(device), libusb_get_device_address(device));
    return serial ? g_strdup(serial->c_str()) : nullptr;
}

}  // extern "C"
