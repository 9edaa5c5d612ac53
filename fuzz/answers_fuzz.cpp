// SPDX-License-Identifier: LGPL-2.1-or-later
// Answers the tool shows or judges: the head-width setting-mode and read-back answers, and the
// --write answer line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "head_width.h"
#include "raw_command.h"
#include "result_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes pick the count of bytes the device is said to have sent and the
    // requested width; the rest is the answer as stored in the 64-byte buffer.
    const gint32 received = static_cast<gint8>(data[0]) * 3;
    const gint32 width = static_cast<gint8>(data[1]);
    guint8 answer[64] = {};
    std::memcpy(answer, data + 2, std::min<std::size_t>(size - 2, sizeof answer));

    const std::string text = prt::answer_text(answer);
    FUZZ_CHECK(text.size() <= sizeof answer);
    FUZZ_CHECK(std::memcmp(text.data(), answer, text.size()) == 0);

    const auto code = prt::read_back_code(answer, received);
    // Only codes 0 and 1 name a width.
    FUZZ_CHECK(code.has_value() == (received >= 3 && (answer[2] == 0x30 || answer[2] == 0x31)));
    if (code) {
        FUZZ_CHECK(*code == answer[2] - 0x30);
    }
    const auto name = [](gint32 c) { return std::string(c == 0 ? "56" : "80"); };
    const std::string result = prt::width_result_line(width, code);
    if (code && *code == width) {
        FUZZ_CHECK(result == "\tWidth correctly set to " + name(*code) + " mm.\n");
    } else {
        const std::string current = code ? name(*code) + " mm" : "unknown";
        FUZZ_CHECK(result == "\tFailed setting width to " + name(width) + " mm. Current width is " +
                                 current + ".\n");
    }

    const std::string line = prt::answer_line(answer, received);
    const std::size_t shown = static_cast<std::size_t>(std::clamp(received, 0, 64));
    FUZZ_CHECK(line.size() == std::string("\tAnswer: < ").size() + shown * 5 + 2);
    return 0;
}
