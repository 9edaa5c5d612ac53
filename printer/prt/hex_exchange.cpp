// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hex_exchange.h"

#include "report.h"

namespace prt {

std::vector<guint8> hex_command_bytes(const gchar* text) {
    g_auto(GStrv) fields = g_strsplit(text, " ", -1);
    std::vector<guint8> bytes;
    for (gchar** field = fields; *field != nullptr; ++field) {
        const gint64 value = g_ascii_strtoll(*field, nullptr, 16);
        // The low 8 bits are kept, so "1ff" and "-1" both give 0xFF. A doubled space makes an
        // empty field, which adds a zero byte to the command.
        bytes.push_back(static_cast<guint8>(static_cast<guint64>(value) & 0xFFU));
    }
    return bytes;
}

gboolean test_aps_ret(gint32 aps_ret, const gchar* msg) {
    if (aps_ret == APS_OK) {
        return TRUE;
    }
    g_log("PRT", G_LOG_LEVEL_MESSAGE, "APS_RET [%s] = %d", msg != nullptr ? msg : "", aps_ret);
    report().port_failure(msg != nullptr ? msg : "", aps_ret);
    return FALSE;
}

guint8* write_data(aps_handle_usb_t port, const gchar* data, gboolean wait) {
    // Without data the write is skipped, so a call can gather an answer alone.
    if (data != nullptr) {
        const std::vector<guint8> command = hex_command_bytes(data);
        if (aps_write(port, command.data(), static_cast<gint32>(command.size())) != APS_OK) {
            report().write_failed();
            return nullptr;
        }
    }
    if (!wait) {
        return nullptr;
    }
    // The zero fill ends a short text answer for answer_text, and it is what read_back_code must
    // tell apart from a received byte.
    auto* answer = static_cast<guint8*>(g_malloc0(kAnswerSize));
    if (!test_aps_ret(aps_read_new(port, answer, static_cast<gint32>(kAnswerSize)),
                      "Read answer")) {
        // The caller gets NULL on this path and has nothing to free, so the buffer is released
        // here.
        g_free(answer);
        return nullptr;
    }
    return answer;
}

}  // namespace prt
