// SPDX-License-Identifier: LGPL-2.1-or-later
// The attached devices of the labelers' vendors as the port layer lists them (libusb's list
// and sysfs; nothing is opened), with each one's USB port path.
#pragma once

#include <glib.h>

#include <optional>
#include <span>
#include <vector>

#include "prn_aps.h"
#include "selection.h"

namespace prt {

// Frees the port layer's list however its user ends.
class DeviceList {
  public:
    DeviceList();
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    bool failed() const { return count_ < 0; }
    std::span<const aps_device_info_t> devices() const;

  private:
    aps_device_info_t* devices_ = nullptr;
    gint32 count_;
};

Candidate candidate_from(const aps_device_info_t& device);

// Every listed device as a candidate; nullopt when the bus could not be listed.
std::optional<std::vector<Candidate>> attached_candidates();

}  // namespace prt
