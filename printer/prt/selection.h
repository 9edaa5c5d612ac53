// SPDX-License-Identifier: LGPL-2.1-or-later
// Choosing one labeler among several attached ones: the --serial and --port selectors and the
// candidates they are matched against. Pure: the candidates come from the listing.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace prt {

// One attached device as the listing knows it, before anything is opened.
struct Candidate {
    guint8 bus = 0;
    guint8 device = 0;
    guint16 vendor_id = 0;
    guint16 product_id = 0;
    gint32 kind = 0;                    // APS_KIND_*
    std::optional<std::string> serial;  // as the kernel read it
    std::optional<std::string> port;    // USB port path, when sysfs tells it
};

struct Selector {
    std::optional<std::string> serial;
    std::optional<std::string> port;

    bool any() const { return serial.has_value() || port.has_value(); }
    // "--serial X", "--port 1-2" or "--serial X --port 1-2".
    std::string describe() const;
};

// Whether a --serial value can be used: not empty. A --port value must be a port path.
bool valid_serial_selector(const char* text);
bool valid_port_selector(const char* text);

// Whether `candidate` has the identifiers and fits every selector given.
bool fits(const Candidate& candidate, guint16 vendor, guint16 product, const Selector& selector);
std::vector<Candidate> fitting(const std::vector<Candidate>& attached, guint16 vendor,
                               guint16 product, const Selector& selector);

// The candidate at bus/device, if listed.
std::optional<Candidate> at_place(const std::vector<Candidate>& attached, guint8 bus,
                                  guint8 device);

// Whether another labeler of a known kind carries the same, non-empty serial.
bool serial_shared(const std::vector<Candidate>& attached, std::size_t index);
bool serial_empty(const Candidate& candidate);

// "2aaf:5562".
std::string hex_ids(gint32 vendor, gint32 product);

// "2aaf:5562 at port 1-2 (bus 1, device 3, serial PRT1)", unsafe bytes as \xHH.
std::string place_text(const Candidate& candidate);
// The places of all in bus order, joined by "; ", or "none".
std::string places_text(std::vector<Candidate> candidates);

}  // namespace prt
