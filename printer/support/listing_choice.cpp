// SPDX-License-Identifier: LGPL-2.1-or-later
#include "listing_choice.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "field_text.h"

namespace support {
namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value that is not a string both give the empty text, so callers cannot tell
// them apart.
std::string text_of(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Leaves out untouched on failure. Only JSON integers count: 4 is accepted, while 4.0 and "4" are
// not.
bool number_of(const Json& object, const char* key, int& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return false;
    }
    out = found->get<int>();
    return true;
}

// The message is the tool's own line; this command says it under its own name.
std::string without_program_name(std::string message) {
    static constexpr std::string_view kPrefix = "qmr-labeler: ";
    if (message.rfind(kPrefix, 0) == 0) {
        message.erase(0, kPrefix.size());
    }
    return message;
}

}  // namespace

// Has two kinds of outcome: error is set when the document cannot be used, while a valid document
// in which no labeler was chosen still yields a listing, with why_none filled in.
ListingResult read_listing(std::string_view text) {
    ListingResult result;
    // With exceptions turned off, bad JSON comes back as a discarded value. The contains test must
    // precede the indexing, since reading an absent key of a const object is undefined.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("devices") ||
        !document["devices"].is_array()) {
        result.error = "qmr-labeler --list --json wrote no listing";
        return result;
    }
    Listing listing;
    for (const Json& device : document["devices"]) {
        if (!device.is_object()) {
            continue;
        }
        // Serials are gathered from every listed device, chosen or not, and before the choice is
        // looked at, so they are there even when why_none is the answer.
        std::optional<std::string> raw = prt::bytes_from_hex(text_of(device, "serial_hex"));
        if (raw && !raw->empty()) {
            listing.serials.push_back(std::move(*raw));
        }
    }
    const auto chosen = document.find("chosen");
    if (chosen == document.end() || !chosen->is_object()) {
        const auto error = document.find("error");
        listing.why_none = error != document.end() && error->is_object()
                               ? without_program_name(text_of(*error, "message"))
                               : "";
        // Guarantees a reason: a missing error object, a missing message and an empty one all end
        // in this default.
        if (listing.why_none.empty()) {
            listing.why_none = "qmr-labeler chose no labeler";
        }
        listing.document = std::string(text);
        result.listing = std::move(listing);
        return result;
    }
    ChosenLabeler labeler;
    if (!number_of(*chosen, "bus", labeler.bus) || !number_of(*chosen, "device", labeler.device)) {
        result.error = "the listing's chosen labeler has no bus and device number";
        return result;
    }
    if (const auto port = chosen->find("port"); port != chosen->end() && port->is_string()) {
        labeler.port = port->get<std::string>();
    }
    labeler.vendor_id = text_of(*chosen, "vendor_id");
    labeler.product_id = text_of(*chosen, "product_id");
    labeler.kind = text_of(*chosen, "kind");
    bool listed = false;
    // Access and in-use state are taken from the entry in devices, not from chosen, so the two are
    // joined by bus and device number. The first match wins.
    for (const Json& device : document["devices"]) {
        int bus = 0;
        int number = 0;
        if (device.is_object() && number_of(device, "bus", bus) &&
            number_of(device, "device", number) && bus == labeler.bus && number == labeler.device) {
            labeler.access = text_of(device, "access");
            const auto in_use = device.find("in_use");
            // A missing or non-boolean in_use reads as false.
            labeler.in_use = in_use != device.end() && in_use->is_boolean() && in_use->get<bool>();
            listed = true;
            break;
        }
    }
    // Without a matching entry the access state would be unknown, so the whole listing is refused.
    if (!listed) {
        result.error = "the listing's chosen labeler is not among its devices";
        return result;
    }
    listing.chosen = std::move(labeler);
    listing.document = std::string(text);
    result.listing = std::move(listing);
    return result;
}

// Numbers are padded to three digits, as usbfs names its nodes: bus 1, device 4 gives
// /dev/bus/usb/001/004.
std::string node_path(int bus, int device) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, device);
    return path;
}

}  // namespace support
