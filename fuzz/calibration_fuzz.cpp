// SPDX-License-Identifier: LGPL-2.1-or-later
// The APS calibration's outside input: the operator's threshold entry (one line of at most 63
// characters) and the mechanism's label result (gap, length low, length high).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "aps_calibration.h"
#include "check.h"
#include "reference.h"

namespace {

// Checks the threshold entry against a reference number parser and the label result line against
// the counts in the answer bytes. Both checks read the same fuzzer input independently from its
// first byte.
void check_entry(const std::uint8_t* data, std::size_t size) {
    char line[64] = {};
    // At most 63 bytes are copied, so the last one stays NUL and strcspn has an end to stop at.
    std::memcpy(line, data, std::min<std::size_t>(size, 63));
    const std::size_t length = std::strcspn(line, "\n");
    const gint32 proposal = 120;
    const gint32 value = prt::threshold_entry(line, proposal);
    if (length == 0) {
        FUZZ_CHECK(value == proposal);
    } else {
        FUZZ_CHECK(value == reference::low32(reference::to_int64(std::string(line, length), 10)));
    }
}

void check_result(const std::uint8_t* data, std::size_t size) {
    guint8 answer[64] = {};
    std::memcpy(answer, data, std::min<std::size_t>(size, 3));
    const std::string line = prt::label_result_line(answer);
    const unsigned gap_count = answer[0];
    // The length is little-endian in eighths of a millimetre: bytes 0x90 0x01 give 144 + 256 =
    // 400, or 50 mm.
    const unsigned length_count = answer[1] + 256U * answer[2];
    if (gap_count == 0 && length_count == 0) {
        FUZZ_CHECK(line == "\tCalibration failed!\n");
        return;
    }
    double length = -1;
    double gap = -1;
    FUZZ_CHECK(std::sscanf(line.c_str(), "\tDetected label: Len:%lfmm. - Gap:%lfmm.\n", &length,
                           &gap) == 2);
    // Rounding to two decimals shifts a value by up to 0.005, as with 0.125; the 1e-9 absorbs
    // floating-point error.
    FUZZ_CHECK(std::fabs(length - length_count / 8.0) <= 0.005 + 1e-9);
    FUZZ_CHECK(std::fabs(gap - gap_count / 8.0) <= 0.005 + 1e-9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_entry(data, size);
    check_result(data, size);
    return 0;
}
