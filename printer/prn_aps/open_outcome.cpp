// SPDX-License-Identifier: LGPL-2.1-or-later
#include "open_outcome.h"

#include <libusb.h>

namespace prn_aps {

// Turns libusb results into reasons, filled outcomes and texts. failed_outcome gets its reason
// from open_reason and keeps the code and its name beside it; describe_outcome needs just the
// reason and that name.
gint32 open_reason(int libusb_result) {
    if (libusb_result >= 0) {
        return APS_OPEN_OPENED;
    }
    switch (static_cast<libusb_error>(libusb_result)) {
        case LIBUSB_ERROR_ACCESS:
            return APS_OPEN_NO_PERMISSION;
        case LIBUSB_ERROR_BUSY:
            return APS_OPEN_BUSY;
        case LIBUSB_ERROR_NO_DEVICE:
            return APS_OPEN_GONE;
        default:
            return APS_OPEN_USB_ERROR;
    }
}

aps_open_outcome_t failed_outcome(const aps_open_outcome_t& found, int libusb_result) {
    // Starting from a copy keeps what is already recorded about the device that was found.
    aps_open_outcome_t outcome = found;
    outcome.reason = open_reason(libusb_result);
    outcome.libusb_error = libusb_result;
    // The name is a constant string inside libusb, so nobody frees it.
    outcome.error_name = libusb_error_name(libusb_result);
    return outcome;
}

std::string describe_outcome(const aps_open_outcome_t& outcome) {
    std::string text;
    switch (outcome.reason) {
        case APS_OPEN_OPENED:
            return "ok";
        case APS_OPEN_NOT_PRESENT:
            return "not present";
        case APS_OPEN_NO_PERMISSION:
            text = "permission denied";
            break;
        case APS_OPEN_BUSY:
            text = "in use by another program or a kernel driver";
            break;
        case APS_OPEN_GONE:
            text = "gone from the bus";
            break;
        default:
            text = "USB error";
            break;
    }
    // A null name leaves the bare text, as nullptr cannot be appended to a string.
    if (outcome.error_name != nullptr) {
        text += std::string(" (") + outcome.error_name + ")";
    }
    return text;
}

}  // namespace prn_aps
