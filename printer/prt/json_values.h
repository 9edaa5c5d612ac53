// SPDX-License-Identifier: LGPL-2.1-or-later
// Pieces of the JSON documents (schema 1), built as nlohmann::ordered_json so that members keep
// the order they were first set in. Texts that come from a device may hold any bytes: each is
// given as valid UTF-8 (invalid sequences and zero bytes replaced by U+FFFD) and, under
// NAME_hex, as its raw bytes in lowercase hex.
#pragma once

#include <glib.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_text.h"
#include "report.h"
#include "selection.h"

namespace prt {

// Only the files that build documents include the whole nlohmann header.
using Json = nlohmann::ordered_json;

inline constexpr std::int64_t kJsonSchema = 1;

// NAME and NAME_hex; both null when the text is absent.
void set_device_text(Json& object, const char* name, const std::optional<std::string>& raw);
void set_optional_int(Json& object, const char* name, std::optional<std::int64_t> value);
void set_optional_string(Json& object, const char* name, const std::optional<std::string>& text);

// bus, device, port, vendor_id, product_id, kind, serial, serial_hex.
Json candidate_object(const Candidate& candidate);

// "not_found", "ambiguous", "listing_failed", ...
const char* reason_name(NoDevice reason);
// reason, message, candidates: why no device was opened.
Json no_device_object(NoDevice reason, const std::string& message,
                      const std::vector<Candidate>& candidates);

// The whole document as text, with a final line feed.
std::string document_text(const Json& root);

}  // namespace prt
