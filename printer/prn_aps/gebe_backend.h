// SPDX-License-Identifier: LGPL-2.1-or-later
// The vendor-library back-end for the GeBE printer (19db:4fdd). At most one port is registered
// per process; every open while it is registered hands out the same record.
#pragma once

#include <glib.h>

#include "port_record.h"

namespace prn_aps {

inline constexpr gint32 kGebeVendorId = 0x19DB;
inline constexpr gint32 kGebeProductId = 0x4FDD;
inline constexpr guint8 kGebeStatusUnknown = 15;

saps_handle_usb* gebe_open(gint32 vendor_id, gint32 product_id);
// As gebe_open, among the listed printers whose serial is `serial` (any when NULL). `fitting`
// tells how many listed printers fit; with a serial, more than one opens none.
saps_handle_usb* gebe_open_serial(gint32 vendor_id, gint32 product_id, const char* serial,
                                  int& fitting);
gint32 gebe_close(saps_handle_usb* port);
gint32 gebe_write(saps_handle_usb* port, const guint8* buf, gint32 size);

// The status after one byte from the printer: a status byte (0x80 to 0xBF) makes a new status,
// any other byte leaves `current` as it is.
guint8 gebe_status_from_byte(guint8 byte, guint8 current);

// Whether the status reader thread is running (for tests).
bool gebe_status_reader_running();

}  // namespace prn_aps
