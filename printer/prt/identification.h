// SPDX-License-Identifier: LGPL-2.1-or-later
// Identification of the opened labeler: its identity block and firmware version.
#pragma once

#include <glib.h>

#include "prn_aps.h"
#include "report.h"

namespace prt {

// Asks the device who it is, as its family asks (the vendor decides), and drops pending input.
// The identity holds the version when one of the expected shape arrived.
DeviceIdentity device_identification(aps_handle_usb_t port, gint32 vendor_id);

// One identity query; the text is g_free()d by the caller, NULL when a port call failed.
gchar* get_id_prt(aps_handle_usb_t port, gint32 type);
gchar* get_id_aps(aps_handle_usb_t port);

}  // namespace prt
