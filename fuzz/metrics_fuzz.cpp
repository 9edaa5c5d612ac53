// SPDX-License-Identifier: LGPL-2.1-or-later
// Device texts through the metrics document: whatever the serial numbers, drivers and ports, a
// strict reader of the exposition format takes every line, no series is given twice, every
// family is one block, the labels give the repaired texts back and serial_hex the raw bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "field_text.h"
#include "metrics_text.h"
#include "prn_aps.h"

namespace {

using Labels = std::map<std::string, std::string>;

// Builds a random device listing, renders it as a metrics document and reads that back with a
// small strict parser. read_document splits the lines and tracks families, read_series takes one
// sample line apart through read_name and read_value, and a position passed by reference moves
// along the line. Afterwards the labels found are compared with the devices that went in. A broken
// rule ends the run through FUZZ_CHECK.
struct Series {
    std::string name;
    Labels labels;
};

bool name_start(char c) {
    return g_ascii_isalpha(c) || c == '_';
}

// Digits are accepted here but not in name_start, so "a1" is a name and "1a" is not.
bool name_char(char c) {
    return g_ascii_isalnum(c) || c == '_';
}

// Leaves the position on the first character after the name, where the caller checks for the
// delimiter it expects.
std::string read_name(const std::string& line, std::size_t& at) {
    const std::size_t start = at;
    FUZZ_CHECK(at < line.size() && name_start(line[at]));
    while (at < line.size() && name_char(line[at])) {
        ++at;
    }
    return line.substr(start, at - start);
}

// A quoted label value, unescaped; only \\, \" and \n are escapes.
std::string read_value(const std::string& line, std::size_t& at) {
    FUZZ_CHECK(at < line.size() && line[at] == '"');
    ++at;
    std::string value;
    while (true) {
        // Running out of line before the closing quote is an error. This also catches an unescaped
        // newline in a value, since the document was split at newlines.
        FUZZ_CHECK(at < line.size());
        const char c = line[at++];
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            FUZZ_CHECK(at < line.size());
            const char escaped = line[at++];
            FUZZ_CHECK(escaped == '\\' || escaped == '"' || escaped == 'n');
            value += escaped == 'n' ? '\n' : escaped;
        } else {
            value += c;
        }
    }
    // The length is passed explicitly, so an embedded NUL makes the validation fail instead of
    // ending it early.
    FUZZ_CHECK(g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr));
    return value;
}

Series read_series(const std::string& line) {
    std::size_t at = 0;
    Series series{read_name(line, at), {}};
    if (at < line.size() && line[at] == '{') {
        ++at;
        // At least one label is required once a brace opens: "{}" fails in read_name, and so does
        // a comma directly before the closing brace.
        while (true) {
            const std::string label = read_name(line, at);
            FUZZ_CHECK(at < line.size() && line[at] == '=');
            ++at;
            // emplace reports false when the label name is already there, so a label given twice
            // in one series fails.
            FUZZ_CHECK(series.labels.emplace(label, read_value(line, at)).second);
            FUZZ_CHECK(at < line.size());
            if (line[at] == '}') {
                ++at;
                break;
            }
            FUZZ_CHECK(line[at] == ',');
            ++at;
        }
    }
    FUZZ_CHECK(at < line.size() && line[at] == ' ');
    const std::string value = line.substr(at + 1);
    FUZZ_CHECK(!value.empty());
    gchar* end = nullptr;
    (void)g_ascii_strtod(value.c_str(), &end);
    // The number must fill the rest of the line. A second field such as a timestamp would stop the
    // conversion at its space and fail here.
    FUZZ_CHECK(end != nullptr && *end == '\0');
    return series;
}

// Every series of the document, checked line by line.
std::vector<Series> read_document(const std::string& document) {
    // The final newline guarantees that the find below succeeds for the last line too.
    FUZZ_CHECK(!document.empty() && document.back() == '\n');
    std::vector<Series> all;
    std::set<std::string> families_done;
    std::string family;
    std::set<std::pair<std::string, Labels>> seen;
    std::size_t start = 0;
    while (start < document.size()) {
        const std::size_t end = document.find('\n', start);
        const std::string line = document.substr(start, end - start);
        start = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            // Skips the 7 characters of "# TYPE " so that the name is read from its first letter.
            std::size_t at = 7;
            const std::string name = read_name(line, at);
            FUZZ_CHECK(line.substr(at) == " gauge");
            // A family may be announced once. Together with the name check on the samples, this
            // keeps its series in one block: returning to an earlier family would need a second
            // TYPE line.
            FUZZ_CHECK(families_done.insert(name).second);
            family = name;
            continue;
        }
        Series series = read_series(line);
        FUZZ_CHECK(series.name == family);
        // Labels are kept in a sorted map, so two series that differ just in the order of their
        // labels count as the same one.
        FUZZ_CHECK(seen.emplace(series.name, series.labels).second);
        all.push_back(std::move(series));
    }
    return all;
}

// Owns the texts that the C listing structures point into, so the devices must outlive the
// rendering of the document.
struct Device {
    std::string serial;  // as the kernel read it: a C string
    std::string driver;
    std::optional<std::string> port;
    gint32 kind;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Few ports to choose from, so that devices meet on the same identity.
    static const char* const kPorts[] = {nullptr, "1-1", "1-1.2", "2-1"};
    // Sized once and not grown later, so the string pointers taken from its elements below stay
    // valid.
    std::vector<Device> devices(input.ConsumeIntegralInRange<std::size_t>(0, 5));
    for (Device& device : devices) {
        device.serial = input.ConsumeRandomLengthString(48);
        // Without a NUL, find gives npos and substr keeps the whole text.
        device.serial = device.serial.substr(0, device.serial.find('\0'));
        device.driver = input.ConsumeRandomLengthString(32);
        device.driver = device.driver.substr(0, device.driver.find('\0'));
        const char* port = kPorts[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
        device.port = port != nullptr ? std::optional<std::string>(port) : std::nullopt;
        device.kind = input.ConsumeIntegralInRange<gint32>(APS_KIND_UNKNOWN, APS_KIND_GEBE);
    }
    std::vector<aps_device_info_t> infos;
    prt::MetricsListing listing;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        aps_device_info_t info{};
        info.bus_number = 1;
        // Addresses run from 1 to 5, so devices that share a serial and a port still differ in
        // their address.
        info.device_address = static_cast<guint8>(i + 1);
        info.kind = devices[i].kind;
        info.serial = const_cast<gchar*>(devices[i].serial.c_str());
        // No driver is passed as a null pointer, and the comparison at the end expects an empty
        // driver label for it.
        info.driver =
            devices[i].driver.empty() ? nullptr : const_cast<gchar*>(devices[i].driver.c_str());
        info.access = input.ConsumeIntegralInRange<gint32>(APS_ACCESS_OK, APS_ACCESS_ERROR);
        info.held = input.ConsumeBool() ? TRUE : FALSE;
        infos.push_back(info);
        listing.candidates.push_back(prt::Candidate{1, info.device_address, 0x2AAF, 0x5562,
                                                    devices[i].kind, devices[i].serial,
                                                    devices[i].port});
    }
    listing.devices = infos;
    listing.listed_at_us = input.ConsumeIntegral<gint64>();
    const std::string version = input.ConsumeRandomLengthString(16);

    const std::vector<Series> all = read_document(prt::metrics_document(listing, version));
    // Multisets, because several devices may share a serial or driver: a series that was dropped
    // or merged then shows up as a wrong count.
    std::multiset<std::pair<std::string, std::string>> serials;
    std::multiset<std::string> drivers;
    for (const Series& series : all) {
        if (series.name == "qmr_labeler_device_info") {
            const std::string& hex = series.labels.at("serial_hex");
            const std::optional<std::string> raw = prt::bytes_from_hex(hex);
            // The hex label has to decode, and the readable label has to be the repaired form of
            // those same bytes.
            FUZZ_CHECK(raw.has_value());
            FUZZ_CHECK(series.labels.at("serial") == prt::valid_utf8(*raw));
            serials.emplace(*raw, series.labels.at("serial"));
        } else if (series.name == "qmr_labeler_device_driver_bound") {
            drivers.insert(series.labels.at("driver"));
        } else if (series.name == "qmr_labeler_build_info") {
            FUZZ_CHECK(series.labels.at("version") == prt::valid_utf8(version));
        }
    }
    std::multiset<std::pair<std::string, std::string>> expected_serials;
    std::multiset<std::string> expected_drivers;
    for (const Device& device : devices) {
        // The expected pairs come straight from the input, so the comparison does not depend on
        // the order in which the document lists the devices.
        expected_serials.emplace(device.serial, prt::valid_utf8(device.serial));
        expected_drivers.insert(prt::valid_utf8(device.driver));
    }
    FUZZ_CHECK(serials == expected_serials);
    FUZZ_CHECK(drivers == expected_drivers);
    return 0;
}
