// SPDX-License-Identifier: LGPL-2.1-or-later
#include "attached.h"

namespace prt {

// Takes one snapshot of the attached devices on construction and holds the port layer's array
// until destruction. devices_ is declared before count_, so it is already null when the listing
// call fills it in.
Listing::Listing()
    : count_(aps_list_devices_with_ports(&devices_)), listed_at_us_(g_get_real_time()) {
    for (const aps_listed_device_t& device : devices()) {
        candidates_.push_back(candidate_from(device));
    }
}

Listing::~Listing() {
    aps_free_listed_devices(devices_, count_);
}

std::span<const aps_listed_device_t> Listing::devices() const {
    // A failed listing leaves count_ negative; testing it before the cast keeps -1 from turning
    // into a huge span length.
    return count_ > 0
               ? std::span<const aps_listed_device_t>(devices_, static_cast<std::size_t>(count_))
               : std::span<const aps_listed_device_t>();
}

Candidate candidate_from(const aps_listed_device_t& device) {
    Candidate candidate;
    candidate.bus = device.info.bus_number;
    candidate.device = device.info.device_address;
    candidate.vendor_id = device.info.idVendor;
    candidate.product_id = device.info.idProduct;
    candidate.kind = device.info.kind;
    if (device.info.serial != nullptr) {
        candidate.serial = device.info.serial;
    }
    if (device.port_path != nullptr) {
        candidate.port = device.port_path;
    }
    return candidate;
}

}  // namespace prt
