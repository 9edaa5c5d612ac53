// SPDX-License-Identifier: LGPL-2.1-or-later
// Why an open gave no port: libusb's codes as the port layer's reasons, and their texts.
#pragma once

#include <glib.h>

#include <string>

#include "prn_aps.h"

namespace prn_aps {

// The reason for libusb's result of opening the device or claiming its interface 0
// (APS_OPEN_OPENED for success).
gint32 open_reason(int libusb_result);

// The outcome of a failed open or claim of a device that was found.
aps_open_outcome_t failed_outcome(const aps_open_outcome_t& found, int libusb_result);

// "permission denied (LIBUSB_ERROR_ACCESS)", "not present" and so on: what the error record
// and the trace say about an outcome.
std::string describe_outcome(const aps_open_outcome_t& outcome);

}  // namespace prn_aps
