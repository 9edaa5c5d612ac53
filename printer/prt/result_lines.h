// SPDX-License-Identifier: LGPL-2.1-or-later
// The operator's result lines of the operations, as the text writer prints them and the JSON
// writer keeps them as messages. They depend only on the result, never on a device.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace prt {

// "56" for width code 0, "80" for any other.
const char* width_name(gint32 code);
// "\tWidth correctly set ..." or "\tFailed setting width ..."; no read-back says so.
std::string width_result_line(gint32 width, std::optional<gint32> read_back);
// "\tCurrent width is 56 mm.\n" for a width read without changing it; "unknown" for none.
std::string current_width_line(std::optional<gint32> read_back);

// "\tAnswer: < 0x.. 0x.. >\n" for the first `count` bytes (at most the answer buffer).
std::string answer_line(const guint8* answer, gint32 count);

}  // namespace prt
