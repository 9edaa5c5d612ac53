// SPDX-License-Identifier: LGPL-2.1-or-later
// What the command line asks of one run, read once from the option table's storage. Its fields
// carry the names the suite knows the settings by.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "selection.h"

namespace prt {

struct Request {
    bool version = false;
    bool list_attached = false;
    bool json_output = false;
    bool reset = false;
    bool calibrate = false;
    bool next_label = false;
    bool read_head = false;                  // --read_head: the head width read, not changed
    bool metrics = false;                    // --metrics: --list in Prometheus' text format
    std::optional<std::string> output_file;  // --output: --list's document replaces this file
    std::optional<std::string> write_string;
    std::optional<gint32> vendor_id;  // --vendor and --device as given
    std::optional<gint32> device_id;
    gint32 header_width = -1;  // -1: not given; otherwise 0 or 1, as the parser checked
    gint32 label_len = -1;     // -1: not given
    Selector selector;
};

}  // namespace prt
