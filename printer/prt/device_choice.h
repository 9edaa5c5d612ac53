// SPDX-License-Identifier: LGPL-2.1-or-later
// Which labeler a run opens: the search or the named identifiers, narrowed by --serial and
// --port. The choice is made from the listing (libusb's device list and sysfs) before anything
// is opened, and only the chosen device is opened.
#pragma once

#include "prn_aps.h"
#include "report.h"
#include "selection.h"

namespace prt {

// Opens the labeler for the settings vendor_id/device_id (which it sets to the identifiers of
// the device it tried last) and `selector`. Reports the found device, or why none opened; the
// reasons for the operator go to standard error under `program`'s name.
aps_handle_usb_t open_labeler(const char* program, const Selector& selector);

// The reason a JSON document gives for an open outcome (APS_OPEN_*).
NoDevice no_device_reason(gint32 open_reason);

}  // namespace prt
