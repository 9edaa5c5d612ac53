// SPDX-License-Identifier: LGPL-2.1-or-later
// Operations that send one command and wait for no answer.
#pragma once

#include "prn_aps.h"
#include "report.h"

namespace prt {

// Vendor reset request, then a 2 s pause for the device to come back.
OperationResult go_reset(aps_handle_usb_t port);
// Label-length calibration of the PRT printer for length class `label_len` (1 to 4).
// Stores the label-length class `label_len` (1 to 4).
void go_calibrate_prt(aps_handle_usb_t port, gint32 label_len);
// Feed to the next label.
void go_shift_label(aps_handle_usb_t port);

}  // namespace prt
