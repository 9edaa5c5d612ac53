#include "run_flow.h"

#include <cstdio>
#include <string>

#include "aps_calibration.h"
#include "device_list.h"
#include "firmware_gates.h"
#include "head_width.h"
#include "identification.h"
#include "one_shot.h"
#include "open_report.h"
#include "options.h"
#include "prn_aps.h"
#include "raw_command.h"
#include "settings.h"

namespace prt {
namespace {

constexpr gint32 kWriteTimeoutMs = 2000;
constexpr gint32 kReadTimeoutMs = 5000;
constexpr const char* kVersion = QMR_LABELER_VERSION;

// The program's name for its messages on standard error.
const char* program_name = "qmr-labeler";

// One attempt; prints the found message and prepares the port when it opens. A labeler that
// is attached but does not open gets its reason on standard error; standard output keeps the
// messages it always had.
aps_handle_usb_t open_port(gint32 vendor, gint32 device) {
    GError* error = nullptr;
    aps_open_outcome_t outcome{};
    aps_handle_usb_t port = aps_open_explained(vendor, device, &outcome, &error);
    g_clear_error(&error);
    const std::string failure = open_failure_line(program_name, outcome);
    if (!failure.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    if (port != nullptr) {
        std::printf("\nFound device at %04x:%04x.\n", static_cast<unsigned>(vendor),
                    static_cast<unsigned>(device));
        (void)aps_set_write_timeout(port, kWriteTimeoutMs);
        (void)aps_set_read_timeout(port, kReadTimeoutMs);
        (void)aps_flush(port);
    }
    return port;
}

aps_handle_usb_t open_labeler() {
    const DeviceChoice choice = choose_identifiers(vendor_id, device_id);
    vendor_id = choice.vendor_id;
    device_id = choice.device_id;
    aps_handle_usb_t port = open_port(vendor_id, device_id);
    if (port != nullptr) {
        return port;
    }
    if (!choice.search) {
        std::printf("\nDevice not found at %04x:%04x.\n", static_cast<unsigned>(vendor_id),
                    static_cast<unsigned>(device_id));
        return nullptr;
    }
    vendor_id = kPrtVendorId;
    device_id = kPrtProductId;
    port = open_port(vendor_id, device_id);
    if (port == nullptr) {
        std::printf("\nNo labeler devices found!\n\n");
    }
    return port;
}

void calibrate_aps(aps_handle_usb_t port) {
    if (device_id != kApsProductId) {
        std::printf("Incorrect option for this device.\n");
    } else if (aps_calibration_available(f_revision)) {
        std::printf("Calibrating...\n");
        go_calibrate(port, f_revision);
    } else {
        std::printf("This option is not available on this firmware version.\n");
    }
}

void calibrate_prt(aps_handle_usb_t port) {
    if (device_id == kPrtProductId) {
        go_calibrate_prt(port);
    } else {
        std::printf("Incorrect option for this device.\n");
    }
}

void set_head_width(aps_handle_usb_t port) {
    if (device_id != kPrtProductId) {
        std::printf("Incorrect option for this device.\n");
    } else if (!head_width_available(f_revision)) {
        std::printf("This option is not available over this firmware version.\n");
    } else {
        std::printf("Setting width header...\n");
        go_set_width(port, header_width);
    }
}

// The first option present, in this fixed order, decides; the rest are ignored.
void run_operation(aps_handle_usb_t port) {
    if (calibrate) {
        calibrate_aps(port);
    } else if (label_len >= 1 && label_len <= 4) {
        calibrate_prt(port);
    } else if (next_label) {
        go_shift_label(port);
    } else if (write_string != nullptr) {
        go_write(port, write_string);
    } else if (header_width != -1) {
        set_head_width(port);
    }
}

int run_on_port(aps_handle_usb_t port) {
    if (reset) {
        std::printf("Trying reset device...\n");
        go_reset(port);
        (void)aps_close(port);
        return -1;
    }
    device_identification(port);
    run_operation(port);
    std::printf("\n");
    (void)aps_close(port);
    return 0;
}

}  // namespace

gint32 hex_identifier(const gchar* text) {
    const gint64 value = g_ascii_strtoll(text, nullptr, 16);
    return static_cast<gint32>(static_cast<guint32>(static_cast<guint64>(value)));
}

DeviceChoice choose_identifiers(gint32 vendor, gint32 device) {
    switch (vendor) {
        case kApsVendorId:
            return {vendor, device == -1 ? kApsProductId : device, FALSE};
        case kPrtVendorId:
            return {vendor, device == -1 ? kPrtProductId : device, FALSE};
        case -1:
            return {kApsVendorId, kApsProductId, TRUE};
        default:
            return {vendor, device, FALSE};
    }
}

int run(int argc, char** argv) {
    if (!parse_options(argc, argv)) {
        return 1;
    }
    if (version) {
        std::printf("Quolmar labeler tools. Version %s.\n\n", kVersion);
        free_options();
        return 0;
    }
    // The option parser has set GLib's program name: argv[0] without its directory, as GLib's
    // own messages on standard error show it.
    if (const gchar* name = g_get_prgname(); name != nullptr) {
        program_name = name;
    }
    aps_libusb_init();
    if (list_attached) {
        const int listed = list_attached_devices(program_name);
        aps_libusb_exit();
        free_options();
        return listed;
    }
    if (hex_vendor_id != nullptr) {
        vendor_id = hex_identifier(hex_vendor_id);
    }
    if (hex_device_id != nullptr) {
        device_id = hex_identifier(hex_device_id);
    }
    aps_handle_usb_t port = open_labeler();
    const int status = port != nullptr ? run_on_port(port) : 1;
    aps_libusb_exit();
    free_options();
    return status;
}

}  // namespace prt
