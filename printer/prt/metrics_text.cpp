// SPDX-License-Identifier: LGPL-2.1-or-later
#include "metrics_text.h"

#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

#include "field_text.h"
#include "labeler_families.h"

namespace prt {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Writes the two header lines of a metric. Call it once per metric, before its series, since the
// format wants all lines of one metric together.
void family(std::string& text, const char* name, const char* help) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += " gauge\n";
}

// Label values are already escaped.
void series(std::string& text, const char* name, const Labels& labels, std::string_view value) {
    text += name;
    // Without labels the braces are left out, as in "qmr_labeler_listing_success 1".
    if (!labels.empty()) {
        text += '{';
        bool first = true;
        for (const auto& [label, escaped] : labels) {
            if (!first) {
                text += ',';
            }
            first = false;
            text += label;
            text += "=\"";
            text += escaped;
            text += '"';
        }
        text += '}';
    }
    text += ' ';
    text += value;
    text += '\n';
}

const char* flag(bool value) {
    return value ? "1" : "0";
}

// The order kind, port, serial matters: device_labels reads the identity by index. The hex serial
// is kept apart because it goes into the info series alone.
struct DeviceLabels {
    Labels identity;  // kind, port, serial
    std::string serial_hex;
};

// An absent text and an empty one give the same label value, so two devices without serials can
// share it.
std::string text_of(const std::optional<std::string>& text) {
    return text ? *text : std::string();
}

// Works in two passes, because whether the first device shares its labels is known only after the
// last one has been counted.
std::vector<DeviceLabels> device_labels(const MetricsListing& listing) {
    std::vector<DeviceLabels> all;
    std::map<std::tuple<std::string, std::string, std::string>, int> seen;
    for (const Candidate& candidate : listing.candidates) {
        DeviceLabels labels;
        labels.identity = {{"kind", label_value(kind_name(candidate.kind))},
                           {"port", label_value(text_of(candidate.port))},
                           {"serial", label_value(text_of(candidate.serial))}};
        labels.serial_hex = hex_text(text_of(candidate.serial));
        // A triple not met before starts at zero in the map, so this makes it 1.
        ++seen[{labels.identity[0].second, labels.identity[1].second, labels.identity[2].second}];
        all.push_back(std::move(labels));
    }
    // Ports never hold '@', so a place added after one cannot meet another device's port.
    for (std::size_t i = 0; i < all.size(); ++i) {
        Labels& identity = all[i].identity;
        // Each device looks up its triple before its own port is changed, so earlier suffixes do
        // not disturb the count. Two devices with equal labels on bus 1 at addresses 4 and 7 both
        // find 2, and their ports gain "@001.004" and "@001.007".
        if (seen[{identity[0].second, identity[1].second, identity[2].second}] > 1) {
            char place[16];
            // Three-digit numbers need 9 of the 16 bytes with the final zero; anything longer
            // would be cut, not written past the end.
            std::snprintf(place, sizeof place, "@%03u.%03u", listing.candidates[i].bus,
                          listing.candidates[i].device);
            identity[1].second += place;
        }
    }
    return all;
}

// Takes the labels by value, so the device's shared identity is not changed by the added label.
Labels with(Labels labels, const char* name, std::string value) {
    labels.emplace_back(name, std::move(value));
    return labels;
}

}  // namespace

std::string label_value(std::string_view raw) {
    const std::string valid = valid_utf8(raw);
    std::string escaped;
    escaped.reserve(valid.size());
    // One pass over the repaired text means that a backslash added here is not escaped again: a"b
    // becomes a\"b.
    for (const char c : valid) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The devices and candidates of the listing must have the same length and order when it succeeded,
// because one index is used for both below.
std::string metrics_document(const MetricsListing& listing, std::string_view version) {
    std::string text;
    family(text, "qmr_labeler_build_info", "The version of qmr-labeler that made the listing.");
    series(text, "qmr_labeler_build_info", {{"version", label_value(version)}}, "1");
    family(text, "qmr_labeler_listing_success",
           "Whether the USB devices could be listed (1) or not (0).");
    series(text, "qmr_labeler_listing_success", {}, flag(listing.listed));
    family(text, "qmr_labeler_listing_timestamp_seconds",
           "When the listing was made, in seconds since the epoch.");
    char seconds[G_ASCII_DTOSTR_BUF_SIZE];
    // The GLib formatter writes a decimal point in any locale, which the format requires; 1500000
    // microseconds give "1.500".
    g_ascii_formatd(seconds, sizeof seconds, "%.3f",
                    static_cast<double>(listing.listed_at_us) / G_USEC_PER_SEC);
    series(text, "qmr_labeler_listing_timestamp_seconds", {}, seconds);
    // After a failed listing the device metrics are left out entirely, so a reader sees no data
    // instead of a false count of zero.
    if (!listing.listed) {
        return text;
    }

    family(text, "qmr_labeler_labelers", "The labelers listed, by kind.");
    // Looping over the table rather than the devices gives a kind with nothing attached its own
    // series with value 0.
    for (const qmr::LabelerFamily& row : qmr::kLabelerFamilies) {
        std::size_t count = 0;
        for (const Candidate& candidate : listing.candidates) {
            count += candidate.kind == static_cast<gint32>(row.kind) ? 1 : 0;
        }
        series(text, "qmr_labeler_labelers", {{"kind", label_value(row.name)}},
               std::to_string(count));
    }

    const std::vector<DeviceLabels> labels = device_labels(listing);
    const std::size_t count = labels.size();
    family(text, "qmr_labeler_device_info",
           "A listed device of the labelers' vendors (kind \"unknown\": another product of "
           "theirs); always 1.");
    // Each metric has its own loop over the devices, which keeps its series together under its
    // header.
    for (std::size_t i = 0; i < count; ++i) {
        const Candidate& candidate = listing.candidates[i];
        Labels info = labels[i].identity;
        info.emplace_back("vendor_id", hex_id(candidate.vendor_id));
        info.emplace_back("product_id", hex_id(candidate.product_id));
        info.emplace_back("serial_hex", labels[i].serial_hex);
        series(text, "qmr_labeler_device_info", info, "1");
    }
    family(text, "qmr_labeler_device_accessible",
           "Whether this user may open the device's node (1) or not (0).");
    for (std::size_t i = 0; i < count; ++i) {
        // Access results other than APS_ACCESS_OK all count as 0.
        series(text, "qmr_labeler_device_accessible", labels[i].identity,
               flag(listing.devices[i].access == APS_ACCESS_OK));
    }
    family(text, "qmr_labeler_device_in_use",
           "Whether another program holds the device's interface 0 (1) or not (0).");
    for (std::size_t i = 0; i < count; ++i) {
        series(text, "qmr_labeler_device_in_use", labels[i].identity,
               flag(listing.devices[i].held != FALSE));
    }
    family(text, "qmr_labeler_device_driver_bound",
           "Whether a kernel driver, named in the label, is bound to the device's interface 0.");
    for (std::size_t i = 0; i < count; ++i) {
        const char* driver = listing.devices[i].driver;
        // A null or empty driver name gives driver="" with value 0, so the label is present
        // whether or not a driver is bound.
        const bool bound = driver != nullptr && *driver != '\0';
        series(text, "qmr_labeler_device_driver_bound",
               with(labels[i].identity, "driver", label_value(bound ? driver : "")), flag(bound));
    }
    return text;
}

}  // namespace prt
