// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identity_parsing.h"

#include <algorithm>

namespace prt {
namespace {

constexpr guint8 kDroppedLeadByte = 0x5F;  // '_'
// Must stay eight spaces long: a name that contains shorter runs of spaces is then not cut.
constexpr const char* kApsSeparator = "        ";

}  // namespace

std::string identity_text(std::span<const guint8> buffer) {
    // One lead byte is dropped and no more, so "__A" gives "_A". The check for an empty buffer
    // must come before front().
    if (!buffer.empty() && buffer.front() == kDroppedLeadByte) {
        buffer = buffer.subspan(1);
    }
    // With no zero byte in the buffer, find returns its end and the whole rest is the text.
    const auto end = std::find(buffer.begin(), buffer.end(), guint8{0});
    return std::string(buffer.begin(), end);
}

std::vector<std::string> split_all(const std::string& text, const char* separator) {
    g_auto(GStrv) parts = g_strsplit(text.c_str(), separator, -1);
    // The strings are copied into the vector before g_auto frees the array.
    return std::vector<std::string>(parts, parts + g_strv_length(parts));
}

gint32 version_field(const std::string& field) {
    const gint64 value = g_ascii_strtoll(field.c_str(), nullptr, 10);
    // Going through unsigned types keeps the low 32 bits: 4294967297 gives 1. A number too large
    // for 64 bits is clamped by g_ascii_strtoll and ends as -1.
    return static_cast<gint32>(static_cast<guint32>(static_cast<guint64>(value)));
}

std::optional<PrtFirmware> parse_prt_firmware(const std::string& text) {
    const std::vector<std::string> fields = split_all(text, ".");
    // The count of fields is the whole shape test. "1.2.17" gives 1, 2 and 17, "1.2.17." has a
    // fourth, empty field and is refused, and "a.b.c" passes as three zeros.
    if (fields.size() != 3) {
        return std::nullopt;
    }
    return PrtFirmware{version_field(fields[0]), version_field(fields[1]),
                       version_field(fields[2])};
}

ApsIdentity parse_aps_identity(const std::string& text) {
    const std::vector<std::string> parts = split_all(text, kApsSeparator);
    // Sixteen spaces in a row make three parts, so the whole text becomes the name. With nine, the
    // ninth leads the version, where version_field skips it.
    if (parts.size() != 2) {
        return {text, std::nullopt, std::nullopt};
    }
    const std::vector<std::string> fields = split_all(parts[1], ".");
    if (fields.size() != 2) {
        return {parts[0], std::nullopt, parts[1]};
    }
    return {parts[0], ApsFirmware{version_field(fields[0]), version_field(fields[1])}, parts[1]};
}

}  // namespace prt
