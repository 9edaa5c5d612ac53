// SPDX-License-Identifier: LGPL-2.1-or-later
// The port record behind aps_handle_usb_t; private to the port layer.
#pragma once

#include <glib.h>
#include <libusb.h>

#include "port_backend.h"

struct saps_handle_usb {
    // The operations of the back-end that opened the port, set when the record is made.
    const prn_aps::PortBackend* backend;
    libusb_device_handle* handle;  // NULL for a vendor-library (GeBE) port
    gint32 gebe_handle;
    guint16 idVendor;
    guint16 idProduct;
    gchar* sSerialNumber;
    gint32 write_timeout;
    gint32 read_timeout;
};
