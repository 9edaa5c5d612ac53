// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's choice, read from its `--list --json` document: the command never chooses a
// labeler itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct ChosenLabeler {
    int bus = 0;
    int device = 0;
    std::optional<std::string> port;
    std::string vendor_id;
    std::string product_id;
    std::string kind;
    std::string access;  // "ok", "denied", "gone", or an errno name
    bool in_use = false;
};

struct Listing {
    std::string document;  // as the tool wrote it
    std::optional<ChosenLabeler> chosen;
    std::string why_none;              // the listing's error message, when nothing was chosen
    std::vector<std::string> serials;  // every listed device's raw serial number
};

struct ListingResult {
    std::optional<Listing> listing;
    std::string error;  // why the text is no listing
};

ListingResult read_listing(std::string_view text);

// "/dev/bus/usb/001/005"
std::string node_path(int bus, int device);

}  // namespace support
