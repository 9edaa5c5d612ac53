// SPDX-License-Identifier: LGPL-2.1-or-later
// Device texts (serial numbers, drivers, port paths) as one word of a line for the operator.
#pragma once

#include <string>

namespace prt {

// A text as one field value: "-" when absent or empty, bytes other than printable ASCII, "\"
// and the space as \xHH.
std::string field_value(const char* text);

}  // namespace prt
