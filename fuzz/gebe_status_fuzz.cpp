// SPDX-License-Identifier: LGPL-2.1-or-later
// The vendor-library printer's status bytes: only 0x80 to 0xBF count, the last one decides.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "gebe_backend.h"

// Feeds the input bytes one by one through the status decoder, carrying the status along, and
// compares the final status with one computed from the last byte that counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    guint8 status = prn_aps::kGebeStatusUnknown;
    int last = -1;
    for (std::size_t i = 0; i < size; ++i) {
        status = prn_aps::gebe_status_from_byte(data[i], status);
        if (data[i] >= 0x80 && data[i] <= 0xBF) {
            last = data[i];
        }
    }
    if (last < 0) {
        FUZZ_CHECK(status == prn_aps::kGebeStatusUnknown);
        return 0;
    }
    // Each tested bit moves to a new place: 0x8A has 0x08 and 0x02 set, giving 0x02 | 0x04 = 0x06.
    const int expected = ((last & 0x02) ? 0x04 : 0) | ((last & 0x08) ? 0x02 : 0) |
                         ((last & 0x04) ? 0x01 : 0) | ((last & 0x10) ? 0x40 : 0);
    FUZZ_CHECK(status == expected);
    FUZZ_CHECK((status & 0x98) == 0);
    return 0;
}
