// SPDX-License-Identifier: LGPL-2.1-or-later
// Mapping of libusb transfer results to the port layer's status codes.
#pragma once

#include <glib.h>

namespace prn_aps {

// A time-out is only reported as such when the port has a time-out set; an unlimited wait
// that still timed out counts as a plain failure.
gint32 write_status(int libusb_result, int transferred, int requested, gint32 write_timeout);
gint32 read_status(int libusb_result, gint32 read_timeout);
gint32 control_status(int libusb_result);
gint32 release_status(int libusb_result);

}  // namespace prn_aps
