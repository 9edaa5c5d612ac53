// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings.h"

namespace prt {

// Defines the variables the option parser writes to, with the values that stand for an option not
// given: FALSE, null, or -1 where 0 could be a real value.
gboolean version = FALSE;
gboolean reset = FALSE;
gboolean calibrate = FALSE;
gboolean next_label = FALSE;
gboolean list_attached = FALSE;
gchar* write_string = nullptr;
gchar* hex_vendor_id = nullptr;
gchar* hex_device_id = nullptr;
gchar* serial_selector = nullptr;
gchar* port_selector = nullptr;
gboolean json_output = FALSE;
gboolean read_head = FALSE;
gboolean metrics = FALSE;
gchar* output_file = nullptr;
gint32 header_width = -1;
gint32 label_len = -1;

}  // namespace prt
