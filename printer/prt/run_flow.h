// SPDX-License-Identifier: LGPL-2.1-or-later
// One run of the tool: options, device choice and opening, then reset or one operation.
#pragma once

#include <glib.h>

namespace prt {

// A --vendor/--device text as a 32-bit identifier (base 16, low 32 bits).
gint32 hex_identifier(const gchar* text);

struct DeviceChoice {
    gint32 vendor_id;
    gint32 device_id;
    gboolean search;  // try the APS mechanism, then the PRT printer
};

// The identifiers to open for the given ones (-1 when not given).
DeviceChoice choose_identifiers(gint32 vendor, gint32 device);

// The whole run; returns the exit status: 0, 1, or -1 after a reset.
int run(int argc, char** argv);

}  // namespace prt
