// SPDX-License-Identifier: LGPL-2.1-or-later
// What the operator reads on standard error when a labeler was found but did not open.
#pragma once

#include <string>

#include "prn_aps.h"

namespace prt {

// One line, without its line feed, naming the device, what is wrong and what to do, e.g.
// "qmr-labeler: 2aaf:5562 (bus 1, device 4): permission denied; install the udev rule (see
// man qmr-labeler) or run as root". Empty when the device opened or is simply not attached.
std::string open_failure_line(const char* program, const aps_open_outcome_t& outcome);

}  // namespace prt
