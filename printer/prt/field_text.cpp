// SPDX-License-Identifier: LGPL-2.1-or-later
#include "field_text.h"

#include <cstdio>
#include <cstring>

#include "labeler_families.h"

namespace prt {
namespace {

// Both ends are exclusive, so 0x21 to 0x7E pass. The backslash is held back so that one found in
// the text cannot be taken for the start of an escape that field_value wrote.
bool safe_byte(unsigned char byte) {
    return byte > ' ' && byte < 0x7F && byte != '\\';
}

}  // namespace

std::string field_value(const char* text) {
    if (text == nullptr || *text == '\0') {
        return "-";
    }
    std::string value;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (safe_byte(byte)) {
            value += *c;
        } else {
            // Room for the backslash, the x, two digits and the closing zero. The byte is unsigned
            // and at most 0xff, so two digits are enough: a line feed becomes \x0a.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            value += escaped;
        }
    }
    return value;
}

std::string access_name(const aps_device_info_t& device) {
    switch (device.access) {
        case APS_ACCESS_OK:
            return "ok";
        case APS_ACCESS_DENIED:
            return "denied";
        case APS_ACCESS_GONE:
            return "gone";
        default: {
            // strerrorname_np gives null for a number it does not know; the number itself is then
            // reported, as in "errno-9999".
            const char* name = strerrorname_np(device.access_errno);
            return name != nullptr ? name : "errno-" + std::to_string(device.access_errno);
        }
    }
}

std::string valid_utf8(std::string_view raw) {
    // A zero byte fails validation too, so it is replaced like any invalid byte.
    g_autofree gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    // The std::string is built before g_autofree releases the buffer.
    return valid;
}

std::string hex_text(std::string_view raw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(raw.size() * 2);
    for (const char c : raw) {
        // A plain char above 0x7F can be negative and would index outside kDigits.
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4U];
        hex += kDigits[byte & 0x0FU];
    }
    return hex;
}

std::optional<std::string> bytes_from_hex(std::string_view hex) {
    // An even length also keeps hex[i + 1] below in range.
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = g_ascii_xdigit_value(hex[i]);
        const int low = g_ascii_xdigit_value(hex[i + 1]);
        // g_ascii_xdigit_value gives -1 for a non-digit. Capitals are refused because hex_text
        // writes lowercase, so a byte string has a single accepted spelling.
        if (high < 0 || low < 0 || g_ascii_isupper(hex[i]) || g_ascii_isupper(hex[i + 1])) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string hex_id(guint32 id) {
    char text[16];
    // The 4 is a minimum width: 0x1f gives "001f", and a value above 0xffff keeps its further
    // digits, at most eight, which fit.
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string kind_name(gint32 kind) {
    return std::string(qmr::kind_name(static_cast<qmr::Kind>(kind)));
}

}  // namespace prt
