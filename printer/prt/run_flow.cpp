// SPDX-License-Identifier: LGPL-2.1-or-later
#include "run_flow.h"

#include <cstdio>
#include <string>

#include "aps_calibration.h"
#include "attached.h"
#include "device_choice.h"
#include "device_list.h"
#include "firmware_gates.h"
#include "head_width.h"
#include "identification.h"
#include "json_report.h"
#include "labeler_families.h"
#include "one_shot.h"
#include "options.h"
#include "prn_aps.h"
#include "raw_command.h"
#include "report.h"
#include "tool_version.h"

namespace prt {
namespace {

// Takes one run from the command line to its exit status. The request is read first and the JSON
// report installed if it applies; then libusb is brought up, the devices are listed, and either
// the list is handled or one labeler is opened. An opened labeler is reset, or identified and
// given at most one operation. Each operation is announced to the report before its family and
// firmware checks, so a refusal follows the operation it belongs to.
constexpr const char* kWrongDevice = "Incorrect option for this device.\n";

// The labeler of a family, by the identifiers it was opened with.
bool is_family(const OpenedLabeler& labeler, qmr::Kind kind) {
    // The family is worked out from the identifiers, not stored; kind_of takes them unsigned,
    // hence the casts.
    return qmr::kind_of(static_cast<guint32>(labeler.vendor_id),
                        static_cast<guint32>(labeler.device_id)) == kind;
}

void calibrate_aps(const OpenedLabeler& labeler, const FirmwareVersion& firmware) {
    report().operation(Operation::Calibrate);
    if (!is_family(labeler, qmr::Kind::Aps)) {
        // The family is checked before the revision: f_revision is only compared once the labeler
        // is known to be of the family whose gate is asked.
        report().refused(Refusal::Kind, kWrongDevice);
    } else if (aps_calibration_available(firmware.f_revision)) {
        report().say("Calibrating...\n");
        go_calibrate(labeler.port, firmware.f_revision);
    } else {
        report().refused(Refusal::Firmware,
                         "This option is not available on this firmware version.\n");
    }
}

void calibrate_prt(const OpenedLabeler& labeler, gint32 label_len) {
    report().operation(Operation::CalibratePrt, label_len);
    if (is_family(labeler, qmr::Kind::Prt)) {
        go_calibrate_prt(labeler.port, label_len);
    } else {
        report().refused(Refusal::Kind, kWrongDevice);
    }
}

void set_head_width(const OpenedLabeler& labeler, const FirmwareVersion& firmware,
                    gint32 header_width) {
    report().operation(Operation::Head, header_width);
    if (!is_family(labeler, qmr::Kind::Prt)) {
        report().refused(Refusal::Kind, kWrongDevice);
    } else if (!head_width_available(firmware.f_revision)) {
        report().refused(Refusal::Firmware,
                         "This option is not available over this firmware version.\n");
    } else {
        report().say("Setting width header...\n");
        report().result(go_set_width(labeler.port, header_width, firmware.f_revision));
    }
}

// The width is only read in the setting mode, which revision 16 lacks: unlike --head, that
// revision is refused.
void read_head_width(const OpenedLabeler& labeler, const FirmwareVersion& firmware) {
    report().operation(Operation::HeadRead);
    if (!is_family(labeler, qmr::Kind::Prt)) {
        report().refused(Refusal::Kind, kWrongDevice);
    } else if (!head_width_read_back(firmware.f_revision)) {
        report().refused(Refusal::Firmware,
                         "The head width cannot be read on this firmware version.\n");
    } else {
        report().say("Reading width header...\n");
        report().result(go_read_width(labeler.port, firmware.f_revision));
    }
}

// The first option present, in this fixed order, decides; the rest are ignored.
void run_operation(const OpenedLabeler& labeler, const FirmwareVersion& firmware,
                   const Request& request) {
    // An if-chain, so one call runs at most one operation: with both calibrate and next_label set,
    // only the calibration runs, even if it is then refused.
    if (request.calibrate) {
        // A label length outside 1 to 4, the -1 default included, does not select this branch:
        // with 0 and next_label set, the label is shifted instead.
        calibrate_aps(labeler, firmware);
    } else if (request.label_len >= 1 && request.label_len <= 4) {
        calibrate_prt(labeler, request.label_len);
    } else if (request.next_label) {
        report().operation(Operation::Label);
        go_shift_label(labeler.port);
    } else if (request.write_string) {
        report().operation(Operation::Write);
        report().result(go_write(labeler.port, request.write_string->c_str()));
    } else if (request.header_width != -1) {
        // Compared with -1 because 0 is a real width code and must select this branch too.
        set_head_width(labeler, firmware, request.header_width);
    } else if (request.read_head) {
        read_head_width(labeler, firmware);
    } else {
        report().operation(Operation::None);
    }
}

int run_on_port(const OpenedLabeler& labeler, const Request& request) {
    // Reset comes before identification and returns without it: no identity is reported and any
    // other operation in the request is left out.
    if (request.reset) {
        report().operation(Operation::Reset);
        report().say("Trying reset device...\n");
        report().result(go_reset(labeler.port));
        (void)aps_close(labeler.port);
        return -1;
    }
    const DeviceIdentity identity = device_identification(labeler.port, labeler.vendor_id);
    report().identity(identity);
    // The revision read by identification feeds the firmware gates, so this cannot move above it.
    // If the version could not be read, the gates see revision 0.
    run_operation(labeler, identity.version, request);
    report().say("\n");
    (void)aps_close(labeler.port);
    return 0;
}

// The calibration dialogue needs the operator at the keyboard: a script asking for JSON gets
// a refusal before any device is opened.
int refuse_calibration(const char* program) {
    constexpr const char* kRefusal =
        "--calibrate asks the operator at the keyboard and cannot run with --json\n";
    report().operation(Operation::Calibrate);
    report().refused(Refusal::Interactive, kRefusal);
    // Standard error gets the reason directly, with the program's name in front, besides what the
    // report does with it.
    std::fprintf(stderr, "%s: %s", program, kRefusal);
    return 1;
}

int run_device(const char* program, const Request& request) {
    // Decided before aps_libusb_init, so this early return has nothing to shut down.
    if (request.json_output && request.calibrate) {
        return refuse_calibration(program);
    }
    aps_libusb_init();
    // Stays 1 when open_labeler gives no port, which makes a failed opening exit with 1.
    int status = 1;
    {
        // The inner block ends the listing's lifetime, and the labeler's, before aps_libusb_exit;
        // without it the listing would be destroyed only after libusb had been shut down.
        const Listing listing;
        if (request.list_attached) {
            status = list_attached_devices(program, listing, request);
        } else if (const OpenedLabeler labeler = open_labeler(program, listing, request);
                   labeler.port != nullptr) {
            status = run_on_port(labeler, request);
        }
    }
    aps_libusb_exit();
    return status;
}

}  // namespace

int run(int argc, char** argv) {
    const std::optional<Request> request = parse_options(argc, argv);
    if (!request) {
        return 1;
    }
    if (request->version) {
        std::printf("Quolmar labeler tools. Version %s.\n\n", kVersion);
        return 0;
    }
    // The option parser has set GLib's program name: argv[0] without its directory, as GLib's
    // own messages on standard error show it.
    const gchar* name = g_get_prgname();
    const char* program = name != nullptr ? name : "qmr-labeler";
    JsonReport json;
    // With --list the text report stays installed and finish is not called below, since the list
    // is a document of its own.
    if (request->json_output && !request->list_attached) {
        set_report(&json);
    }
    const int status = run_device(program, *request);
    // The mask gives the status as the shell sees it: -1 after a reset becomes 255, while 0 and 1
    // stay as they are.
    if (!request->list_attached) {
        report().finish(status & 0xFF);
    }
    // The JSON report is a local of this function, so the global pointer must leave it before the
    // return; finish has to come first, or it would reach the text report.
    set_report(nullptr);
    return status;
}

}  // namespace prt
