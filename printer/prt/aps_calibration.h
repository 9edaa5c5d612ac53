// SPDX-License-Identifier: LGPL-2.1-or-later
// The APS mechanism's mark-sensor calibration dialogue and label measurement.
#pragma once

#include <glib.h>

#include <string>

#include "prn_aps.h"

namespace prt {

// The mechanism's one status byte (bit 0x10: label calibration still running); 15 when the
// request fails, with `error` (may be NULL) set.
guint8 get_port_status(aps_handle_usb_t port, GError** error);

// The dialogue on standard input and output; `rev` is the firmware revision (36 or 37).
void go_calibrate(aps_handle_usb_t port, gint32 rev);

// The mean of the two readings, fraction dropped.
gint32 threshold_proposal(guint8 thr1, guint8 thr2);
// The operator's entry (a line as read, line feed included or not): empty keeps the proposal,
// anything else is read as a decimal number (no digits gives 0).
gint32 threshold_entry(const char* line, gint32 proposal);
// The result line for the answer to a label calibration (gap, then length low and high, in
// eighths of a millimetre).
std::string label_result_line(const guint8* answer);

}  // namespace prt
