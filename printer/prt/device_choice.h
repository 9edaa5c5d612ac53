// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening the labeler a run chose from its listing (labeler_choice.h): only that device is
// opened, and standard error and the report say why when none was.
#pragma once

#include <glib.h>

#include "attached.h"
#include "prn_aps.h"
#include "report.h"
#include "request.h"

namespace prt {

// What the choice opened: the port (nullptr when none opened) and the identifiers it was
// opened with.
struct OpenedLabeler {
    aps_handle_usb_t port = nullptr;
    gint32 vendor_id = 0;
    gint32 device_id = 0;
};

// Chooses from `listing` for the request's identifiers and selectors, and opens the choice.
// Reports the found device, or why none opened; the reasons for the operator go to standard
// error under `program`'s name.
OpenedLabeler open_labeler(const char* program, const Listing& listing, const Request& request);

// The reason a JSON document gives for an open outcome (APS_OPEN_*).
NoDevice no_device_reason(gint32 open_reason);

}  // namespace prt
