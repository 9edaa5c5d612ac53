// SPDX-License-Identifier: LGPL-2.1-or-later
#include "attached.h"

namespace prt {

DeviceList::DeviceList() : count_(aps_list_devices(&devices_)) {}

DeviceList::~DeviceList() {
    aps_free_device_list(devices_, count_);
}

std::span<const aps_device_info_t> DeviceList::devices() const {
    return count_ > 0
               ? std::span<const aps_device_info_t>(devices_, static_cast<std::size_t>(count_))
               : std::span<const aps_device_info_t>();
}

Candidate candidate_from(const aps_device_info_t& device) {
    Candidate candidate;
    candidate.bus = device.bus_number;
    candidate.device = device.device_address;
    candidate.vendor_id = device.idVendor;
    candidate.product_id = device.idProduct;
    candidate.kind = device.kind;
    if (device.serial != nullptr) {
        candidate.serial = device.serial;
    }
    g_autofree gchar* port = aps_usb_port_path(device.bus_number, device.device_address);
    if (port != nullptr) {
        candidate.port = port;
    }
    return candidate;
}

std::optional<std::vector<Candidate>> attached_candidates() {
    const DeviceList list;
    if (list.failed()) {
        return std::nullopt;
    }
    std::vector<Candidate> candidates;
    for (const aps_device_info_t& device : list.devices()) {
        candidates.push_back(candidate_from(device));
    }
    return candidates;
}

}  // namespace prt
