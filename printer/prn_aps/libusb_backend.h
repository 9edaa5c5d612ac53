// SPDX-License-Identifier: LGPL-2.1-or-later
// The libusb back-end: interface 0 with bulk endpoints 0x02 (out) and 0x82 (in). Its port
// operations are reached through kLibusbBackend (port_backend.h), which its records point at.
#pragma once

#include <glib.h>
#include <libusb.h>

#include <functional>

#include "port_record.h"
#include "prn_aps.h"

namespace prn_aps {

void libusb_backend_init();
void libusb_backend_exit();
// Whether libusb's default context is up (aps_libusb_init succeeded).
bool libusb_backend_ready();

// Opens the first device libusb lists with the identifiers (each cut to 16 bits) and claims
// its interface 0; `outcome` tells where the device was and why it did not open.
saps_handle_usb* libusb_port_open(gint32 vendor_id, gint32 product_id, aps_open_outcome_t& outcome,
                                  GError** err);
// Whether a listed device is the one asked for, beyond its identifiers.
using DeviceFilter = std::function<bool(libusb_device*)>;

// As libusb_port_open, among the devices `fits` accepts (all when empty). With `unique`, two
// fitting devices give APS_OPEN_AMBIGUOUS and neither is opened.
saps_handle_usb* libusb_port_open_where(gint32 vendor_id, gint32 product_id,
                                        const DeviceFilter& fits, bool unique,
                                        aps_open_outcome_t& outcome, GError** err);

}  // namespace prn_aps
