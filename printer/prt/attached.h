// SPDX-License-Identifier: LGPL-2.1-or-later
// The one listing of a run: the attached devices of the labelers' vendors as the port layer
// lists them (libusb's list, with each device's USB port path; nothing is opened), and the
// same devices as candidates for the choice.
#pragma once

#include <glib.h>

#include <span>
#include <vector>

#include "prn_aps.h"
#include "selection.h"

namespace prt {

class Listing {
  public:
    Listing();
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // The bus could not be listed; then there are no devices.
    bool failed() const { return count_ < 0; }
    // The wall-clock time of the listing, in microseconds since the epoch.
    gint64 listed_at_us() const { return listed_at_us_; }
    std::span<const aps_listed_device_t> devices() const;
    // devices(), in the same order.
    const std::vector<Candidate>& candidates() const { return candidates_; }

  private:
    aps_listed_device_t* devices_ = nullptr;
    gint32 count_;
    gint64 listed_at_us_;
    std::vector<Candidate> candidates_;
};

Candidate candidate_from(const aps_listed_device_t& device);

}  // namespace prt
