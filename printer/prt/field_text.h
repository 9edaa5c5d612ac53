// SPDX-License-Identifier: LGPL-2.1-or-later
// Device texts (serial numbers, drivers, port paths) as one word of a line for the operator.
#pragma once

#include <string>

#include "prn_aps.h"

namespace prt {

// A text as one field value: "-" when absent or empty, bytes other than printable ASCII, "\"
// and the space as \xHH.
std::string field_value(const char* text);

// "APS", "PRT", "GeBE" or "unknown" for APS_KIND_*, as the family table names them.
std::string kind_name(gint32 kind);

// A listed device's access: "ok", "denied", "gone" or the errno name of a failed check.
std::string access_name(const aps_device_info_t& device);

}  // namespace prt
