// SPDX-License-Identifier: LGPL-2.1-or-later
#include "run_flow.h"

#include <cstdio>
#include <string>

#include "aps_calibration.h"
#include "device_choice.h"
#include "device_list.h"
#include "firmware_gates.h"
#include "head_width.h"
#include "identification.h"
#include "json_report.h"
#include "one_shot.h"
#include "options.h"
#include "prn_aps.h"
#include "raw_command.h"
#include "report.h"
#include "settings.h"

namespace prt {
namespace {

constexpr const char* kVersion = QMR_LABELER_VERSION;

// The program's name for its messages on standard error.
const char* program_name = "qmr-labeler";

constexpr const char* kWrongDevice = "Incorrect option for this device.\n";

void calibrate_aps(aps_handle_usb_t port) {
    report().operation(Operation::Calibrate);
    if (device_id != kApsProductId) {
        report().refused(kWrongDevice);
    } else if (aps_calibration_available(f_revision)) {
        report().say("Calibrating...\n");
        go_calibrate(port, f_revision);
    } else {
        report().refused("This option is not available on this firmware version.\n");
    }
}

void calibrate_prt(aps_handle_usb_t port) {
    report().operation(Operation::CalibratePrt);
    if (device_id == kPrtProductId) {
        go_calibrate_prt(port);
    } else {
        report().refused(kWrongDevice);
    }
}

void set_head_width(aps_handle_usb_t port) {
    report().operation(Operation::Head);
    if (device_id != kPrtProductId) {
        report().refused(kWrongDevice);
    } else if (!head_width_available(f_revision)) {
        report().refused("This option is not available over this firmware version.\n");
    } else {
        report().say("Setting width header...\n");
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
        report().operation(Operation::Label);
        go_shift_label(port);
    } else if (write_string != nullptr) {
        report().operation(Operation::Write);
        go_write(port, write_string);
    } else if (header_width != -1) {
        set_head_width(port);
    } else {
        report().operation(Operation::None);
    }
}

int run_on_port(aps_handle_usb_t port) {
    if (reset) {
        report().operation(Operation::Reset);
        report().say("Trying reset device...\n");
        go_reset(port);
        (void)aps_close(port);
        return -1;
    }
    device_identification(port);
    run_operation(port);
    report().say("\n");
    (void)aps_close(port);
    return 0;
}

// The calibration dialogue needs the operator at the keyboard: a script asking for JSON gets
// a refusal before any device is opened.
int refuse_calibration() {
    constexpr const char* kRefusal =
        "--calibrate asks the operator at the keyboard and cannot run with --json\n";
    report().operation(Operation::Calibrate);
    report().refused(kRefusal);
    std::fprintf(stderr, "%s: %s", program_name, kRefusal);
    return 1;
}

Selector selector_setting() {
    Selector selector;
    if (serial_selector != nullptr) {
        selector.serial = serial_selector;
    }
    if (port_selector != nullptr) {
        selector.port = port_selector;
    }
    return selector;
}

int run_device() {
    if (json_output && calibrate) {
        return refuse_calibration();
    }
    aps_libusb_init();
    if (list_attached) {
        const int listed = list_attached_devices(program_name, json_output);
        aps_libusb_exit();
        return listed;
    }
    if (hex_vendor_id != nullptr) {
        vendor_id = hex_identifier(hex_vendor_id);
    }
    if (hex_device_id != nullptr) {
        device_id = hex_identifier(hex_device_id);
    }
    aps_handle_usb_t port = open_labeler(program_name, selector_setting());
    const int status = port != nullptr ? run_on_port(port) : 1;
    aps_libusb_exit();
    return status;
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
    JsonReport json;
    if (json_output && !list_attached) {
        set_report(&json);
    }
    const int status = run_device();
    if (!list_attached) {
        report().finish(status & 0xFF);
    }
    set_report(nullptr);
    free_options();
    return status;
}

}  // namespace prt
