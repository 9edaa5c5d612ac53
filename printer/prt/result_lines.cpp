// SPDX-License-Identifier: LGPL-2.1-or-later
#include "result_lines.h"

#include <algorithm>

#include "hex_exchange.h"

namespace prt {

// Turns width codes and answer bytes into the tab-indented lines the operator reads. Both width
// lines take their millimetres from width_name and word an absent read-back as unknown.
const char* width_name(gint32 code) {
    return code == 0 ? "56" : "80";
}

std::string width_result_line(gint32 width, std::optional<gint32> read_back) {
    g_autofree gchar* line = nullptr;
    // The codes are compared, not their names: asked for 1 and read back 0, the line says setting
    // 80 mm failed and the current width is 56 mm.
    if (read_back && *read_back == width) {
        line = g_strdup_printf("\tWidth correctly set to %s mm.\n", width_name(*read_back));
    } else if (read_back) {
        line = g_strdup_printf("\tFailed setting width to %s mm. Current width is %s mm.\n",
                               width_name(width), width_name(*read_back));
    } else {
        // Naming a width here would report one the printer never gave.
        line = g_strdup_printf("\tFailed setting width to %s mm. Current width is unknown.\n",
                               width_name(width));
    }
    // Each branch has set the line, and the returned string copies it before g_autofree releases
    // the buffer.
    return line;
}

std::string current_width_line(std::optional<gint32> read_back) {
    if (!read_back) {
        return "\tCurrent width is unknown.\n";
    }
    g_autofree gchar* line = g_strdup_printf("\tCurrent width is %s mm.\n", width_name(*read_back));
    return line;
}

std::string answer_line(const guint8* answer, gint32 count) {
    // A count of zero or less skips the loop and leaves "< >".
    const gint32 shown = std::min<gint32>(count, static_cast<gint32>(kAnswerSize));
    std::string line = "\tAnswer: < ";
    for (gint32 i = 0; i < shown; ++i) {
        g_autofree gchar* group = g_strdup_printf("0x%02x ", answer[i]);
        line += group;
    }
    line += ">\n";
    return line;
}

}  // namespace prt
