// SPDX-License-Identifier: LGPL-2.1-or-later
// The port record behind aps_handle_usb_t; private to the port layer.
#pragma once

#include <glib.h>
#include <libusb.h>

struct saps_handle_usb {
    libusb_device_handle* handle;  // NULL for a vendor-library (GeBE) port
    gint32 gebe_handle;
    guint16 idVendor;
    guint16 idProduct;
    gchar* sSerialNumber;
    gint32 write_timeout;
    gint32 read_timeout;
};

namespace prn_aps {

// The back-end follows from how the port was opened: only a libusb port holds a device
// handle. A libusb device that happens to carry the GeBE vendor id stays on libusb.
inline bool is_gebe_port(const saps_handle_usb* port) {
    return port->handle == nullptr;
}

}  // namespace prn_aps
