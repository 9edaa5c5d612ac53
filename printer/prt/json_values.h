// SPDX-License-Identifier: LGPL-2.1-or-later
// Pieces of the JSON documents (schema 1) built with json-glib. Texts that come from a device
// may hold any bytes: each is given as valid UTF-8 (invalid sequences and zero bytes replaced
// by U+FFFD) and, under NAME_hex, as its raw bytes in lowercase hex.
#pragma once

#include <glib.h>
#include <json-glib/json-glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "selection.h"

namespace prt {

inline constexpr gint64 kJsonSchema = 1;

struct JsonObjectUnref {
    void operator()(JsonObject* object) const { json_object_unref(object); }
};
using JsonObjectPtr = std::unique_ptr<JsonObject, JsonObjectUnref>;

struct JsonNodeFree {
    void operator()(JsonNode* node) const { json_node_unref(node); }
};
using JsonNodePtr = std::unique_ptr<JsonNode, JsonNodeFree>;

std::string valid_utf8(std::string_view raw);
std::string hex_text(std::string_view raw);
// The bytes a hex_text gave; nullopt for text that is no such hex.
std::optional<std::string> bytes_from_hex(std::string_view hex);

// NAME and NAME_hex; both null when the text is absent.
void set_device_text(JsonObject* object, const char* name, const std::optional<std::string>& raw);
void set_optional_int(JsonObject* object, const char* name, std::optional<gint64> value);
void set_optional_string(JsonObject* object, const char* name,
                         const std::optional<std::string>& text);

// "2aaf": four lowercase hex digits.
std::string hex_id(guint32 id);
const char* kind_name(gint32 kind);

// bus, device, port, vendor_id, product_id, kind, serial, serial_hex.
JsonObjectPtr candidate_object(const Candidate& candidate);

// The whole document as text, with a final line feed.
std::string document_text(JsonObject* root);

}  // namespace prt
