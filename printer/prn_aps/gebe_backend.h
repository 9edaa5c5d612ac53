// SPDX-License-Identifier: LGPL-2.1-or-later
// The vendor-library back-end for the families whose table row names it (the GeBE printer). At
// most one port is registered per process; every open while it is registered hands out the
// same record.
#pragma once

#include <glib.h>

#include <cstdint>

#include "labeler_families.h"
#include "port_record.h"

namespace prn_aps {

// Whether the device with these identifiers, as the caller gave them (not cut to 16 bits), is
// reached through its maker's library rather than libusb.
constexpr bool through_vendor_library(gint32 vendor_id, gint32 product_id) {
    const qmr::LabelerFamily* family = qmr::family_of(static_cast<std::uint32_t>(vendor_id),
                                                      static_cast<std::uint32_t>(product_id));
    return family != nullptr && family->backend == qmr::Backend::VendorLibrary;
}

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
