// SPDX-License-Identifier: LGPL-2.1-or-later
// Device texts (serial numbers, drivers, port paths) as one word of a line for the operator, and
// as valid UTF-8 with their raw bytes in hex for the documents written for programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "prn_aps.h"

namespace prt {

// A text as one field value: "-" when absent or empty, bytes other than printable ASCII, "\"
// and the space as \xHH.
std::string field_value(const char* text);

// "APS", "PRT", "GeBE" or "unknown" for APS_KIND_*, as the family table names them.
std::string kind_name(gint32 kind);

// A listed device's access: "ok", "denied", "gone" or the errno name of a failed check.
std::string access_name(const aps_device_info_t& device);

// "2aaf": a USB identifier as four lowercase hex digits.
std::string hex_id(guint32 id);

// The text with invalid UTF-8 sequences and zero bytes replaced by U+FFFD.
std::string valid_utf8(std::string_view raw);
// The raw bytes in lowercase hex, two digits a byte.
std::string hex_text(std::string_view raw);
// The bytes a hex_text gave; nullopt for text that is no such hex.
std::optional<std::string> bytes_from_hex(std::string_view hex);

}  // namespace prt
