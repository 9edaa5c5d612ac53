// SPDX-License-Identifier: LGPL-2.1-or-later
// Identification of the opened labeler: its identity block and firmware version.
#pragma once

#include <glib.h>

#include "prn_aps.h"

namespace prt {

// The firmware version identification read: all 0 when it could not be read. Only f_revision
// decides (firmware_gates.h).
struct FirmwareVersion {
    gint32 f_major = 0;
    gint32 f_minor = 0;
    gint32 f_revision = 0;
};

// Asks the device who it is, as its family asks (the vendor decides), reports the identity and
// drops pending input; returns the version when one of the expected shape arrived.
FirmwareVersion device_identification(aps_handle_usb_t port, gint32 vendor_id);

// One identity query; the text is g_free()d by the caller, NULL when a port call failed.
gchar* get_id_prt(aps_handle_usb_t port, gint32 type);
gchar* get_id_aps(aps_handle_usb_t port);

}  // namespace prt
