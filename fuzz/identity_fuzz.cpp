// SPDX-License-Identifier: LGPL-2.1-or-later
// Identity answers of both makes: the text taken from the 64-byte buffer, the PRT firmware
// version and the APS "name, eight spaces, version" answer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "identity_parsing.h"
#include "reference.h"

namespace {

// Turns the input into a 64-byte device answer, extracts the identity text and runs it through
// both version parsers. The expected fields come from the reference split and number conversion,
// so the parsers are compared with a second implementation. The same text goes to both checks,
// whichever make it resembles.
void check_firmware(const std::string& text) {
    const auto firmware = prt::parse_prt_firmware(text);
    const std::vector<std::string> fields = reference::split(text, ".");
    FUZZ_CHECK(firmware.has_value() == (fields.size() == 3));
    if (firmware) {
        FUZZ_CHECK(firmware->major == reference::low32(reference::to_int64(fields[0], 10)));
        FUZZ_CHECK(firmware->minor == reference::low32(reference::to_int64(fields[1], 10)));
        FUZZ_CHECK(firmware->revision == reference::low32(reference::to_int64(fields[2], 10)));
    }
}

void check_aps(const std::string& text) {
    const prt::ApsIdentity identity = prt::parse_aps_identity(text);
    const std::vector<std::string> parts = reference::split(text, std::string(8, ' '));
    // Unless the separator splits the text into exactly two parts, the whole text is the device
    // name and there is no firmware.
    if (parts.size() != 2) {
        FUZZ_CHECK(identity.device == text);
        FUZZ_CHECK(!identity.firmware);
        return;
    }
    FUZZ_CHECK(identity.device == parts[0]);
    const std::vector<std::string> fields = reference::split(parts[1], ".");
    // The device name stands even when the version part is malformed; just the firmware is then
    // absent.
    FUZZ_CHECK(identity.firmware.has_value() == (fields.size() == 2));
    if (identity.firmware) {
        FUZZ_CHECK(identity.firmware->major ==
                   reference::low32(reference::to_int64(fields[0], 10)));
        FUZZ_CHECK(identity.firmware->revision ==
                   reference::low32(reference::to_int64(fields[1], 10)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // What the device sent lands in a zero-filled buffer of 64 bytes; more is never stored.
    std::array<guint8, 64> buffer{};
    std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
    const std::string text = prt::identity_text(buffer);
    // A leading 0x5F is not part of the text, so the comparisons start one byte later.
    const std::size_t start = buffer[0] == 0x5F ? 1 : 0;
    FUZZ_CHECK(text.size() <= buffer.size() - start);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    FUZZ_CHECK(std::memcmp(text.data(), buffer.data() + start, text.size()) == 0);
    // The text must run up to the first NUL or the end of the buffer; stopping earlier would lose
    // characters.
    FUZZ_CHECK(start + text.size() == buffer.size() || buffer[start + text.size()] == 0);
    check_firmware(text);
    check_aps(text);
    return 0;
}
