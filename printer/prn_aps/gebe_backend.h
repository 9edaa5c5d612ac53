// The vendor-library back-end for the GeBE printer (19db:4fdd).
#pragma once

#include <glib.h>

#include "port_record.h"

namespace prn_aps {

inline constexpr gint32 kGebeVendorId = 0x19DB;
inline constexpr gint32 kGebeProductId = 0x4FDD;

saps_handle_usb* gebe_open(gint32 vendor_id, gint32 product_id);
gint32 gebe_close(saps_handle_usb* port);
gint32 gebe_write(saps_handle_usb* port, const guint8* buf, gint32 size);

}  // namespace prn_aps
