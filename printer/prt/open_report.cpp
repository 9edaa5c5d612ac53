// SPDX-License-Identifier: LGPL-2.1-or-later
#include "open_report.h"

#include <cstdio>

namespace prt {
namespace {

// What follows the device's name: its fault and the remedy.
std::string fault_text(const aps_open_outcome_t& outcome) {
    // Each text brings its own leading colon or space, because it is joined directly to the
    // closing bracket of the device's name. A new case must do the same.
    switch (outcome.reason) {
        case APS_OPEN_NO_PERMISSION:
            return ": permission denied; install the udev rule (see man qmr-labeler) or run as "
                   "root";
        case APS_OPEN_BUSY:
            return " is in use by another program or a kernel driver that cannot be detached; "
                   "close that program (see qmr-labeler --list) and try again";
        case APS_OPEN_GONE:
            return " left the bus while it was being opened; check the cable and try again";
        case APS_OPEN_NO_LIBRARY:
            return " needs its maker's USB library, which cannot be loaded; install it (see man "
                   "qmr-labeler) and try again";
        default:
            // Other reasons show the USB error's name, with a fixed text when the pointer is null,
            // since building a string from null is not allowed.
            return std::string(" could not be opened: ") +
                   (outcome.error_name != nullptr ? outcome.error_name : "unknown USB error") +
                   "; unplug it, plug it in again and try again";
    }
}

}  // namespace

std::string open_failure_line(const char* program, const aps_open_outcome_t& outcome) {
    // Empty means there is nothing to tell about a device's fault; a caller should test for it
    // before printing.
    if (outcome.reason == APS_OPEN_OPENED || outcome.reason == APS_OPEN_NOT_PRESENT) {
        return {};
    }
    char device[64];
    // The ids are padded to four hex digits, so vendor 0x2aaf and product 0x5562 read "2aaf:5562".
    std::snprintf(device, sizeof device, "%04x:%04x (bus %u, device %u)", outcome.idVendor,
                  outcome.idProduct, outcome.bus_number, outcome.device_address);
    return std::string(program) + ": " + device + fault_text(outcome);
}

}  // namespace prt
