// SPDX-License-Identifier: LGPL-2.1-or-later
// The option table's storage: GLib's parser writes here, and the request (request.h) is read
// from it once. The two integers hold -1 when their option was not given.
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
extern gboolean read_head;      // --read_head: read the head width without changing it
extern gboolean metrics;        // --metrics: --list in the Prometheus text format
extern gchar* output_file;      // --output: the --list document replaces this file
extern gint32 header_width;
extern gint32 label_len;

}  // namespace prt
