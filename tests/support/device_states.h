// SPDX-License-Identifier: LGPL-2.1-or-later
// Labelers as a test may find them: held by another program, or gone from the bus after the
// listing (its node removed).
#pragma once

#include "labeler_emulator.h"

namespace qmr::test {

inline qmr::emu::DeviceSpec busy(qmr::emu::DeviceSpec spec) {
    spec.claim_busy = true;
    return spec;
}

inline qmr::emu::DeviceSpec gone(qmr::emu::DeviceSpec spec) {
    spec.node_missing = true;
    return spec;
}

}  // namespace qmr::test
