// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading the labelers' identity answers: pure text handling, no I/O.
#pragma once

#include <glib.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace prt {

// The text of an identity answer: from the first byte (the second when the first is '_'),
// up to the first zero byte and never past the buffer.
std::string identity_text(std::span<const guint8> buffer);

// Splits at every occurrence of `separator`, left to right; the empty text has no field.
std::vector<std::string> split_all(const std::string& text, const char* separator);

// A decimal version field: leading blanks and a sign accepted, digits up to the first other
// character, none gives 0; the low 32 bits of the value.
gint32 version_field(const std::string& field);

struct PrtFirmware {
    gint32 major;
    gint32 minor;
    gint32 revision;
};

// "major.minor.revision", exactly three fields.
std::optional<PrtFirmware> parse_prt_firmware(const std::string& text);

struct ApsFirmware {
    gint32 major;
    gint32 revision;
};

struct ApsIdentity {
    std::string device;
    std::optional<ApsFirmware> firmware;
    std::optional<std::string> version;  // the device's version text, when the shape has one
};

// "<name>        <major>.<revision>": the name and version are parted by exactly eight spaces.
// Any other shape names the device by the whole text and carries no firmware.
ApsIdentity parse_aps_identity(const std::string& text);

}  // namespace prt
