// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_values.h"

#include <cstdio>

#include "prn_aps.h"

namespace prt {

std::string valid_utf8(std::string_view raw) {
    // A zero byte fails validation too, so it is replaced like any invalid byte.
    g_autofree gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    return valid;
}

std::string hex_text(std::string_view raw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4U];
        hex += kDigits[byte & 0x0FU];
    }
    return hex;
}

std::optional<std::string> bytes_from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = g_ascii_xdigit_value(hex[i]);
        const int low = g_ascii_xdigit_value(hex[i + 1]);
        if (high < 0 || low < 0 || g_ascii_isupper(hex[i]) || g_ascii_isupper(hex[i + 1])) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

void set_device_text(JsonObject* object, const char* name, const std::optional<std::string>& raw) {
    const std::string hex_name = std::string(name) + "_hex";
    if (!raw) {
        json_object_set_null_member(object, name);
        json_object_set_null_member(object, hex_name.c_str());
        return;
    }
    json_object_set_string_member(object, name, valid_utf8(*raw).c_str());
    json_object_set_string_member(object, hex_name.c_str(), hex_text(*raw).c_str());
}

void set_optional_int(JsonObject* object, const char* name, std::optional<gint64> value) {
    if (value) {
        json_object_set_int_member(object, name, *value);
    } else {
        json_object_set_null_member(object, name);
    }
}

void set_optional_string(JsonObject* object, const char* name,
                         const std::optional<std::string>& text) {
    if (text) {
        json_object_set_string_member(object, name, valid_utf8(*text).c_str());
    } else {
        json_object_set_null_member(object, name);
    }
}

std::string hex_id(guint32 id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

const char* kind_name(gint32 kind) {
    switch (kind) {
        case APS_KIND_APS:
            return "APS";
        case APS_KIND_PRT:
            return "PRT";
        case APS_KIND_GEBE:
            return "GeBE";
        default:
            return "unknown";
    }
}

JsonObjectPtr candidate_object(const Candidate& candidate) {
    JsonObjectPtr object(json_object_new());
    json_object_set_int_member(object.get(), "bus", candidate.bus);
    json_object_set_int_member(object.get(), "device", candidate.device);
    set_optional_string(object.get(), "port", candidate.port);
    json_object_set_string_member(object.get(), "vendor_id", hex_id(candidate.vendor_id).c_str());
    json_object_set_string_member(object.get(), "product_id", hex_id(candidate.product_id).c_str());
    json_object_set_string_member(object.get(), "kind", kind_name(candidate.kind));
    set_device_text(object.get(), "serial", candidate.serial);
    return object;
}

std::string document_text(JsonObject* root) {
    JsonNodePtr node(json_node_alloc());
    json_node_init_object(node.get(), root);
    g_autoptr(JsonGenerator) generator = json_generator_new();
    json_generator_set_pretty(generator, TRUE);
    json_generator_set_indent(generator, 2);
    json_generator_set_root(generator, node.get());
    g_autofree gchar* text = json_generator_to_data(generator, nullptr);
    return std::string(text) + "\n";
}

}  // namespace prt
