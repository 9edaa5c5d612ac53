// SPDX-License-Identifier: LGPL-2.1-or-later
// --list --metrics: the listing in Prometheus' text exposition format (version 0.0.4), for the
// node exporter's textfile collector. Every series is a gauge.
#pragma once

#include <glib.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prn_aps.h"
#include "selection.h"

namespace prt {

// The listing as the metrics see it: the devices shown, each with its candidate (same order),
// or none when the bus could not be listed.
struct MetricsListing {
    bool listed = true;       // false: the bus could not be listed
    gint64 listed_at_us = 0;  // wall-clock time of the listing, microseconds since the epoch
    std::span<const aps_device_info_t> devices;
    std::vector<Candidate> candidates;
};

// The whole document, ending with a line feed. A device is identified by its kind, port and
// serial labels; should two devices share all three, "@BUS.ADDRESS" follows the port of each,
// so that no series is ever given twice.
std::string metrics_document(const MetricsListing& listing, std::string_view version);

// A label value as the exposition format quotes it: valid UTF-8 (invalid bytes and zero bytes
// as U+FFFD), with backslash, double quote and line feed escaped.
std::string label_value(std::string_view raw);

}  // namespace prt
