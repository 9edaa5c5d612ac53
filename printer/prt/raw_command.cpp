// SPDX-License-Identifier: LGPL-2.1-or-later
#include "raw_command.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hex_exchange.h"
#include "report.h"

namespace prt {

// Sends the operator's hex text with write_data and packs the outcome into an OperationResult. The
// byte count comes from a separate call right after it; answer bytes are copied, at most
// kAnswerSize, only for a non-null buffer and a positive count.
OperationResult go_write(aps_handle_usb_t port, const gchar* text) {
    report().say("Writing data to device...\n");
    g_autofree guint8* answer = write_data(port, text, TRUE);
    const gint32 readed = aps_get_readed_new();
    g_autofree gchar* written = g_strdup_printf("\tData <%s> written.\n", text);
    OperationResult result;
    result.lines.emplace_back(written);
    if (answer != nullptr && readed > 0) {
        const auto shown = static_cast<std::size_t>(std::min<gint32>(readed, kAnswerSize));
        result.answer = std::vector<guint8>(answer, answer + shown);
    }
    return result;
}

}  // namespace prt
