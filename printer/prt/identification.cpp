// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identification.h"

#include <array>
#include <cstring>
#include <span>

#include "hex_exchange.h"
#include "identity_parsing.h"
#include "labeler_families.h"
#include "report.h"

namespace prt {
namespace {

constexpr std::size_t kIdentitySize = 64;

enum PrtItem : guint8 {
    kManufacturer = 0x42,
    kDeviceName = 0x43,
    kFirmware = 0x41,
    kSerialNumber = 0x44,
};

gchar* identity_query(aps_handle_usb_t port, std::span<const guint8> query) {
    std::array<guint8, kIdentitySize> buffer{};
    std::memcpy(buffer.data(), query.data(), query.size());
    if (!test_aps_ret(aps_write(port, buffer.data(), static_cast<gint32>(query.size())),
                      "Write Get identity")) {
        return nullptr;
    }
    // A silent device must read as an empty text, not as the query still in the buffer.
    buffer.fill(0);
    if (!test_aps_ret(aps_read_new(port, buffer.data(), static_cast<gint32>(buffer.size())),
                      "Read Get identity")) {
        return nullptr;
    }
    return g_strdup(identity_text(buffer).c_str());
}

void report_prt_item(aps_handle_usb_t port, PrtItem item, Identity identity) {
    g_autofree gchar* text = get_id_prt(port, item);
    if (text != nullptr) {
        report().identity(identity, text);
    }
}

FirmwareVersion report_prt_firmware(aps_handle_usb_t port) {
    FirmwareVersion version;
    g_autofree gchar* text = get_id_prt(port, kFirmware);
    if (text == nullptr) {
        return version;
    }
    Firmware firmware{std::nullopt, std::nullopt, std::nullopt, text};
    if (const auto parsed = parse_prt_firmware(text)) {
        version = {parsed->major, parsed->minor, parsed->revision};
        firmware.major = version.f_major;
        firmware.minor = version.f_minor;
        firmware.revision = version.f_revision;
    }
    report().firmware(firmware, true);
    return version;
}

FirmwareVersion identify_prt(aps_handle_usb_t port) {
    report_prt_item(port, kManufacturer, Identity::Manufacturer);
    report_prt_item(port, kDeviceName, Identity::DeviceName);
    const FirmwareVersion version = report_prt_firmware(port);
    report_prt_item(port, kSerialNumber, Identity::SerialNumber);
    return version;
}

FirmwareVersion identify_aps(aps_handle_usb_t port) {
    FirmwareVersion version;
    g_autofree gchar* text = get_id_aps(port);
    if (text == nullptr) {
        return version;
    }
    const ApsIdentity identity = parse_aps_identity(text);
    report().aps_identity(identity.device);
    if (identity.firmware) {
        // The APS mechanism's version has no minor number; it counts as 0.
        version.f_major = identity.firmware->major;
        version.f_revision = identity.firmware->revision;
        report().firmware(
            {version.f_major, version.f_minor, version.f_revision, identity.version.value_or("")},
            false);
    } else if (identity.version) {
        report().firmware({std::nullopt, std::nullopt, std::nullopt, *identity.version}, false);
    }
    return version;
}

// How the family of this vendor asks who a device is; a vendor of several families asks as
// its first.
qmr::IdentityQuery identity_query_of(gint32 vendor_id) {
    for (const qmr::LabelerFamily& family : qmr::kLabelerFamilies) {
        if (family.vendor_id == static_cast<guint32>(vendor_id)) {
            return family.identity;
        }
    }
    return qmr::IdentityQuery::None;
}

}  // namespace

gchar* get_id_prt(aps_handle_usb_t port, gint32 type) {
    const std::array<guint8, 3> query{0x1D, 0x49, static_cast<guint8>(type & 0xFF)};
    return identity_query(port, query);
}

gchar* get_id_aps(aps_handle_usb_t port) {
    constexpr std::array<guint8, 2> query{0x1B, 0x49};
    return identity_query(port, query);
}

FirmwareVersion device_identification(aps_handle_usb_t port, gint32 vendor_id) {
    FirmwareVersion version;
    switch (identity_query_of(vendor_id)) {
        case qmr::IdentityQuery::Prt:
            version = identify_prt(port);
            break;
        case qmr::IdentityQuery::Aps:
            version = identify_aps(port);
            break;
        case qmr::IdentityQuery::None:
            report().unknown_vendor(vendor_id);
            break;
    }
    report().identity_end();
    (void)aps_flush(port);
    return version;
}

}  // namespace prt
