// SPDX-License-Identifier: LGPL-2.1-or-later
// The operations of one back-end, one constant table each. A port record points at the table of
// the back-end that opened it, so the public calls dispatch through it and never ask which
// back-end a port belongs to.
#pragma once

#include <glib.h>

#include "prn_aps.h"

namespace prn_aps {

struct PortBackend {
    // Whether reads and control transfers reach the device. A back-end whose do not answers them
    // with APS_OK at once, so the caller's buffers are never looked at and never refused.
    bool reads_from_device;
    // Releases the port; the record may be freed.
    gint32 (*close)(saps_handle_usb* port);
    gint32 (*write)(saps_handle_usb* port, const guint8* buf, gint32 size);
    gint32 (*read)(saps_handle_usb* port, guint8* buf, gint32 size);
    // Returns the status and sets `stored` to the bytes placed in `buf`.
    gint32 (*read_new)(saps_handle_usb* port, guint8* buf, gint32 size, gint32& stored);
    // Throws away what the device has already sent.
    void (*flush)(saps_handle_usb* port);
    gint32 (*control)(saps_handle_usb* port, const aps_usb_ctrltransfer_t& request);
};

extern const PortBackend kLibusbBackend;
extern const PortBackend kGebeBackend;

}  // namespace prn_aps
