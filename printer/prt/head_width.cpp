// SPDX-License-Identifier: LGPL-2.1-or-later
#include "head_width.h"

#include <cstdio>
#include <cstring>

#include "firmware_gates.h"
#include "hex_exchange.h"
#include "result_lines.h"

namespace prt {
namespace {

constexpr guint8 kSettingModeAccepted = 0x31;  // '1'
constexpr guint32 kDigitZero = 0x30;
constexpr gint32 kWidthByte = 2;

void send(aps_handle_usb_t port, const char* command) {
    g_free(write_data(port, command, FALSE));
}

// Nothing when the printer took the setting mode; the failed result otherwise.
std::optional<OperationResult> enter_setting_mode(aps_handle_usb_t port) {
    g_autofree guint8* answer = write_data(port, "1d 28 45 03 00 01 49 4e", TRUE);
    if (answer != nullptr && answer[0] == kSettingModeAccepted) {
        return std::nullopt;
    }
    g_autofree gchar* refusal = g_strdup_printf(
        "Failed putting device in setting mode! Returned <%s>.\n", answer_text(answer).c_str());
    OperationResult result;
    result.lines.emplace_back(refusal);
    result.failed = true;
    return result;
}

std::optional<gint32> read_back_width(aps_handle_usb_t port) {
    g_autofree guint8* answer = write_data(port, "1d 28 45 02 00 12 01", TRUE);
    return read_back_code(answer, aps_get_readed_new());
}

// One visit to the setting mode: enter it, write `width` when one is given, read the width
// back and leave. The result carries the width read back, or the setting mode's refusal (then
// nothing more was sent: the printer is not in the mode to leave).
OperationResult width_in_setting_mode(aps_handle_usb_t port, std::optional<gint32> width) {
    if (std::optional<OperationResult> refused = enter_setting_mode(port)) {
        return *refused;
    }
    if (width) {
        g_autofree gchar* write_width =
            g_strdup_printf("1d 28 45 03 00 11 01 %02x", static_cast<guint32>(*width) + kDigitZero);
        send(port, write_width);
    }
    OperationResult result;
    // Leaving the mode also when the read-back failed: the printer must not stay in it.
    result.width_read_back = read_back_width(port);
    send(port, "1d 28 45 04 00 02 4f 55 54");
    return result;
}

}  // namespace

std::string answer_text(const guint8* answer) {
    if (answer == nullptr) {
        return "";
    }
    const auto* text = reinterpret_cast<const char*>(answer);
    return std::string(text, strnlen(text, kAnswerSize));
}

std::optional<gint32> read_back_code(const guint8* answer, gint32 received) {
    // Unless the printer's answer reached the width byte, that byte is the buffer's zero fill,
    // not a width the printer reported.
    if (answer == nullptr || received <= kWidthByte) {
        return std::nullopt;
    }
    // A code the printer does not know names no width either.
    const gint32 code = static_cast<gint32>(answer[kWidthByte]) - static_cast<gint32>(kDigitZero);
    return code == 0 || code == 1 ? std::optional<gint32>(code) : std::nullopt;
}

OperationResult go_set_width(aps_handle_usb_t port, gint32 width, gint32 f_revision) {
    if (head_width_available(f_revision)) {
        g_autofree gchar* custom =
            g_strdup_printf("12 D7 D4 B6 A8 D2 E5 D6 B8 C1 EE 6d 00 %02x", width);
        send(port, custom);
    }
    if (!head_width_read_back(f_revision)) {
        return {};
    }
    OperationResult result = width_in_setting_mode(port, width);
    if (!result.failed) {
        result.width_requested = width;
    }
    return result;
}

OperationResult go_read_width(aps_handle_usb_t port, gint32 f_revision) {
    if (!head_width_read_back(f_revision)) {
        return {};
    }
    OperationResult result = width_in_setting_mode(port, std::nullopt);
    if (!result.failed) {
        result.lines.push_back(current_width_line(result.width_read_back));
        // No width came back: the reading did not give what it was asked for.
        result.failed = !result.width_read_back;
    }
    return result;
}

}  // namespace prt
