// SPDX-License-Identifier: LGPL-2.1-or-later
#include "selection.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "field_text.h"
#include "prn_aps.h"

namespace prt {

// Matches attached devices against identifiers and selectors, and words devices for messages. fits
// is the single test and fitting applies it to a whole listing; at_place and serial_shared look up
// one entry among all. The functions keep no state and hand back copies, so results outlive the
// listing they came from. An absent serial or port is passed to field_value as null.
std::string Selector::describe() const {
    std::string text;
    if (serial) {
        text = "--serial " + field_value(serial->c_str());
    }
    if (port) {
        text += (text.empty() ? "--port " : " --port ") + field_value(port->c_str());
    }
    return text;
}

bool valid_serial_selector(const char* text) {
    // Null is tested first, so the dereference is reached only with a real string.
    return text != nullptr && *text != '\0';
}

bool valid_port_selector(const char* text) {
    return aps_valid_port_path(text) != FALSE;
}

bool fits(const Candidate& candidate, guint16 vendor, guint16 product, const Selector& selector) {
    // A selector that was not given matches everything. One that was given is compared as an
    // optional, so a candidate without a serial or port cannot match it.
    return candidate.vendor_id == vendor && candidate.product_id == product &&
           (!selector.serial || candidate.serial == selector.serial) &&
           (!selector.port || candidate.port == selector.port);
}

std::vector<Candidate> fitting(const std::vector<Candidate>& attached, guint16 vendor,
                               guint16 product, const Selector& selector) {
    // Keeps the order of the listing; the size tells the caller none, one or several.
    std::vector<Candidate> found;
    for (const Candidate& candidate : attached) {
        if (fits(candidate, vendor, product, selector)) {
            found.push_back(candidate);
        }
    }
    return found;
}

std::optional<Candidate> at_place(const std::vector<Candidate>& attached, guint8 bus,
                                  guint8 device) {
    for (const Candidate& candidate : attached) {
        if (candidate.bus == bus && candidate.device == device) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool serial_empty(const Candidate& candidate) {
    return !candidate.serial || candidate.serial->empty();
}

bool serial_shared(const std::vector<Candidate>& attached, std::size_t index) {
    const Candidate& mine = attached.at(index);
    // Empty serials do not count as shared, though several devices may lack one, and devices of
    // unknown kind count on neither side.
    if (serial_empty(mine) || mine.kind == APS_KIND_UNKNOWN) {
        return false;
    }
    for (std::size_t other = 0; other < attached.size(); ++other) {
        // The own index is skipped, otherwise each serial would match itself. Two known labelers
        // with serial PRT1 both give true.
        if (other != index && attached[other].kind != APS_KIND_UNKNOWN &&
            attached[other].serial == mine.serial) {
            return true;
        }
    }
    return false;
}

std::string hex_ids(gint32 vendor, gint32 product) {
    // Two 32-bit values take at most 8 digits each, 18 bytes with colon and terminator. The digits
    // are a minimum of four: 0x1f prints as 001f.
    char text[24];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendor),
                  static_cast<unsigned>(product));
    return text;
}

std::string place_text(const Candidate& candidate) {
    char ids[48];
    std::snprintf(ids, sizeof ids, "%04x:%04x at port ", candidate.vendor_id, candidate.product_id);
    char where[48];
    std::snprintf(where, sizeof where, " (bus %u, device %u, serial ", candidate.bus,
                  candidate.device);
    return ids + field_value(candidate.port ? candidate.port->c_str() : nullptr) + where +
           field_value(candidate.serial ? candidate.serial->c_str() : nullptr) + ")";
}

// Taken by value, so sorting leaves the caller's vector as it was.
std::string places_text(std::vector<Candidate> candidates) {
    if (candidates.empty()) {
        return "none";
    }
    // In the order of the bus, whatever order libusb listed them in.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Bus decides before device: bus 1 device 12 comes before bus 2 device 3.
        return std::pair(a.bus, a.device) < std::pair(b.bus, b.device);
    });
    std::string text;
    for (const Candidate& candidate : candidates) {
        text += (text.empty() ? "" : "; ") + place_text(candidate);
    }
    return text;
}

}  // namespace prt
