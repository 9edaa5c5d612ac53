// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identification.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "hex_exchange.h"
#include "identity_parsing.h"
#include "labeler_families.h"

namespace prt {
namespace {

// One buffer of this size carries the query out and then takes the answer.
constexpr std::size_t kIdentitySize = 64;

// Item codes of the PRT identity query; get_id_prt sends the code as the third byte, after 0x1D
// 0x49.
enum PrtItem : guint8 {
    kManufacturer = 0x42,
    kDeviceName = 0x43,
    kFirmware = 0x41,
    kSerialNumber = 0x44,
};

// Shared by both families: writes the query, reads the answer into the same buffer and returns its
// text as a GLib allocation. The copy into the buffer has no length check of its own, so a query
// must not exceed kIdentitySize; the two callers pass three and two bytes.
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
    // An answer with no text gives "" here, which keeps it distinct from the NULL of a failed port
    // call.
    return g_strdup(identity_text(buffer).c_str());
}

// Takes over the text from get_id_prt and frees it. NULL becomes nullopt, while an empty text
// stays a present, empty value.
std::optional<std::string> prt_item(aps_handle_usb_t port, PrtItem item) {
    g_autofree gchar* text = get_id_prt(port, item);
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Sends four separate queries. One that fails leaves its own field absent and the following ones
// are still sent, so the identity can be partly filled.
void identify_prt(aps_handle_usb_t port, DeviceIdentity& identity) {
    identity.manufacturer = prt_item(port, kManufacturer);
    identity.device_name = prt_item(port, kDeviceName);
    // Marks the version as having a minor number of its own; JsonReport::identity reports 0 in its
    // place when this is not set.
    identity.three_fields = true;
    if (const std::optional<std::string> text = prt_item(port, kFirmware)) {
        // The text is kept even when it does not parse, so the report can show what the device
        // said; the three numbers are then absent and identity.version is left alone.
        Firmware firmware{std::nullopt, std::nullopt, std::nullopt, *text};
        if (const auto parsed = parse_prt_firmware(*text)) {
            identity.version = {parsed->major, parsed->minor, parsed->revision};
            firmware.major = parsed->major;
            firmware.minor = parsed->minor;
            firmware.revision = parsed->revision;
        }
        identity.firmware = firmware;
    }
    identity.serial_number = prt_item(port, kSerialNumber);
}

void identify_aps(aps_handle_usb_t port, DeviceIdentity& identity) {
    g_autofree gchar* text = get_id_aps(port);
    // After a failed port call the identity stays untouched, without even the manufacturer.
    if (text == nullptr) {
        return;
    }
    const ApsIdentity answer = parse_aps_identity(text);
    // The answer holds a name and a version but no manufacturer, so that one is filled in here.
    identity.manufacturer = "APS";
    identity.device_name = answer.device;
    if (answer.firmware) {
        // The APS mechanism's version has no minor number; it counts as 0.
        identity.version.f_major = answer.firmware->major;
        identity.version.f_revision = answer.firmware->revision;
        identity.firmware = Firmware{identity.version.f_major, identity.version.f_minor,
                                     identity.version.f_revision, answer.version.value_or("")};
    } else if (answer.version) {
        // The version was set apart by the eight spaces but did not have two fields. With "1.2.3",
        // for example, the text is reported without numbers.
        identity.firmware = Firmware{std::nullopt, std::nullopt, std::nullopt, *answer.version};
    }
}

// How the family of this vendor asks who a device is; a vendor of several families asks as
// its first.
qmr::IdentityQuery identity_query_of(gint32 vendor_id) {
    for (const qmr::LabelerFamily& family : qmr::kLabelerFamilies) {
        if (family.vendor_id == static_cast<guint32>(vendor_id)) {
            return family.identity;
        }
    }
    // A vendor that is not in the table ends here; device_identification then sends no query and
    // records the vendor as unknown.
    return qmr::IdentityQuery::None;
}

}  // namespace

gchar* get_id_prt(aps_handle_usb_t port, gint32 type) {
    // The mask keeps the low byte of the item code, since the query has one byte for it.
    const std::array<guint8, 3> query{0x1D, 0x49, static_cast<guint8>(type & 0xFF)};
    return identity_query(port, query);
}

gchar* get_id_aps(aps_handle_usb_t port) {
    constexpr std::array<guint8, 2> query{0x1B, 0x49};
    return identity_query(port, query);
}

DeviceIdentity device_identification(aps_handle_usb_t port, gint32 vendor_id) {
    DeviceIdentity identity;
    switch (identity_query_of(vendor_id)) {
        case qmr::IdentityQuery::Prt:
            identify_prt(port, identity);
            break;
        case qmr::IdentityQuery::Aps:
            identify_aps(port, identity);
            break;
        case qmr::IdentityQuery::None:
            identity.unknown_vendor = vendor_id;
            break;
    }
    (void)aps_flush(port);
    // Runs on every path, also after a failed query, so that the flush comes before whatever the
    // caller does next with the port.
    return identity;
}

}  // namespace prt
