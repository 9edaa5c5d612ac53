// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_values.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "field_text.h"
#include "prn_aps.h"

namespace prt {
namespace {

// A string, number, boolean or null, or an empty array or object, on one line. Texts are
// already valid UTF-8; should one not be, its bad bytes become U+FFFD rather than an exception.
// DEL is escaped as well: a document is often read on a terminal.
std::string scalar_text(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Replacing byte by byte cannot split a character, because the bytes of a multi-byte UTF-8
        // sequence are all 0x80 or higher.
        if (c == '\x7f') {
            escaped += "\\u007f";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Two spaces a level, one member or element a line, " : " after a member's name, as the README
// shows the documents.
void append_value(std::string& text, const Json& value, std::size_t depth) {
    // An empty object or array takes this path too, so it prints as {} or [] rather than as
    // brackets around a blank line.
    if (!value.is_structured() || value.empty()) {
        text += scalar_text(value);
        return;
    }
    const bool object = value.is_object();
    text += object ? "{\n" : "[\n";
    bool first = true;
    // An object holding one member "a" whose value is the array [1] prints at depth 0 as a brace,
    // then two spaces with "a" : [, four spaces with 1, two spaces with ] and the closing brace.
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (!first) {
            text += ",\n";
        }
        first = false;
        text.append((depth + 1) * 2, ' ');
        if (object) {
            // The key is wrapped as a JSON string so that it gets the same quoting and escaping as
            // a value.
            text += scalar_text(Json(member.key()));
            text += " : ";
        }
        append_value(text, *member, depth + 1);
    }
    text += '\n';
    text.append(depth * 2, ' ');
    text += object ? '}' : ']';
}

}  // namespace

// Both members are set even when the text is absent, so a reader finds the same keys for any
// device.
void set_device_text(Json& object, const char* name, const std::optional<std::string>& raw) {
    const std::string hex_name = std::string(name) + "_hex";
    if (!raw) {
        object[name] = nullptr;
        object[hex_name] = nullptr;
        return;
    }
    object[name] = valid_utf8(*raw);
    // The hex comes from the raw bytes, not from the repaired text, so bytes replaced by U+FFFD
    // can still be recovered.
    object[hex_name] = hex_text(*raw);
}

void set_optional_int(Json& object, const char* name, std::optional<std::int64_t> value) {
    if (value) {
        object[name] = *value;
    } else {
        object[name] = nullptr;
    }
}

// This gives no _hex twin; use set_device_text for bytes that came from the device.
void set_optional_string(Json& object, const char* name, const std::optional<std::string>& text) {
    if (text) {
        object[name] = valid_utf8(*text);
    } else {
        object[name] = nullptr;
    }
}

Json candidate_object(const Candidate& candidate) {
    Json object = Json::object();
    object["bus"] = candidate.bus;
    object["device"] = candidate.device;
    set_optional_string(object, "port", candidate.port);
    object["vendor_id"] = hex_id(candidate.vendor_id);
    object["product_id"] = hex_id(candidate.product_id);
    object["kind"] = kind_name(candidate.kind);
    set_device_text(object, "serial", candidate.serial);
    return object;
}

std::string document_text(const Json& root) {
    std::string text;
    append_value(text, root, 0);
    return text + "\n";
}

// The names are string literals, so the caller keeps no storage for them. A reason without a case
// here is reported as "other".
const char* reason_name(NoDevice reason) {
    switch (reason) {
        case NoDevice::NotFound:
            return "not_found";
        case NoDevice::Permission:
            return "permission";
        case NoDevice::Busy:
            return "busy";
        case NoDevice::Gone:
            return "gone";
        case NoDevice::Ambiguous:
            return "ambiguous";
        case NoDevice::ListingFailed:
            return "listing_failed";
        case NoDevice::NoVendorLibrary:
            return "no_vendor_library";
        default:
            return "other";
    }
}

Json no_device_object(NoDevice reason, const std::string& message,
                      const std::vector<Candidate>& candidates) {
    Json error = Json::object();
    error["reason"] = reason_name(reason);
    error["message"] = valid_utf8(message);
    // Starting from an explicit array makes an empty candidate list print as []; a default Json
    // value would print as null.
    Json list = Json::array();
    for (const Candidate& candidate : candidates) {
        list.push_back(candidate_object(candidate));
    }
    error["candidates"] = std::move(list);
    return error;
}

}  // namespace prt
