#include "identification.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "hex_exchange.h"
#include "identity_parsing.h"
#include "settings.h"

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

void print_prt_item(aps_handle_usb_t port, PrtItem item, const char* format) {
    g_autofree gchar* text = get_id_prt(port, item);
    if (text != nullptr) {
        std::printf(format, text);
    }
}

void print_prt_firmware(aps_handle_usb_t port) {
    g_autofree gchar* text = get_id_prt(port, kFirmware);
    if (text == nullptr) {
        return;
    }
    if (const auto firmware = parse_prt_firmware(text)) {
        f_major = firmware->major;
        f_minor = firmware->minor;
        f_revision = firmware->revision;
        std::printf("\tFirmware: %d.%d.%d\n", f_major, f_minor, f_revision);
    }
}

void identify_prt(aps_handle_usb_t port) {
    print_prt_item(port, kManufacturer, "\tManufacturer: %s\n");
    print_prt_item(port, kDeviceName, "\tDevice: %s\n");
    print_prt_firmware(port);
    print_prt_item(port, kSerialNumber, "\tSerial number: %s\n");
}

void identify_aps(aps_handle_usb_t port) {
    g_autofree gchar* text = get_id_aps(port);
    if (text == nullptr) {
        return;
    }
    std::printf("\tManufacturer: APS\n");
    const ApsIdentity identity = parse_aps_identity(text);
    std::printf("\tDevice: %s\n", identity.device.c_str());
    if (identity.firmware) {
        f_major = identity.firmware->major;
        f_revision = identity.firmware->revision;
        std::printf("\tFirmware: %d.%d\n", f_major, f_revision);
    }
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

void device_identification(aps_handle_usb_t port) {
    if (vendor_id == kPrtVendorId) {
        identify_prt(port);
    } else if (vendor_id == kApsVendorId) {
        identify_aps(port);
    } else {
        std::printf("\tUnknown vendor id <%04x>.\n", static_cast<unsigned>(vendor_id));
    }
    std::printf("\n");
    (void)aps_flush(port);
}

}  // namespace prt
