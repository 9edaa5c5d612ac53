// SPDX-License-Identifier: LGPL-2.1-or-later
// Identification of the opened labeler: its identity block and firmware version.
#pragma once

#include <glib.h>

#include "prn_aps.h"

namespace prt {

// Prints the identity block for the make of `vendor_id`, sets f_major/f_minor/f_revision when
// a version of the expected shape arrives, and drops pending input.
void device_identification(aps_handle_usb_t port);

// One identity query; the text is g_free()d by the caller, NULL when a port call failed.
gchar* get_id_prt(aps_handle_usb_t port, gint32 type);
gchar* get_id_aps(aps_handle_usb_t port);

}  // namespace prt
