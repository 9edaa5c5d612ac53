// SPDX-License-Identifier: LGPL-2.1-or-later
// Process-wide settings of one run: written by the option parser and the device choice,
// read by the operations. The four integers hold -1 when their option was not given.
#pragma once

#include <glib.h>

namespace prt {

extern gboolean version;
extern gboolean reset;
extern gboolean calibrate;
extern gboolean next_label;
extern gboolean list_attached;
extern gchar* write_string;
extern gchar* hex_vendor_id;
extern gchar* hex_device_id;
extern gchar* serial_selector;  // --serial: only the labeler with this serial number
extern gchar* port_selector;    // --port: only the labeler at this USB port path
extern gboolean json_output;    // --json: one JSON document on standard output
extern gint32 vendor_id;
extern gint32 device_id;
extern gint32 header_width;
extern gint32 label_len;

// Firmware version as identification read it; 0 until then, and when it could not be read.
extern gint32 f_major;
extern gint32 f_minor;
extern gint32 f_revision;

inline constexpr gint32 kApsVendorId = 0x1AD4;
inline constexpr gint32 kApsProductId = 0x0011;
inline constexpr gint32 kPrtVendorId = 0x2AAF;
inline constexpr gint32 kPrtProductId = 0x5562;

}  // namespace prt
