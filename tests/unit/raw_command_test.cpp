// SPDX-License-Identifier: LGPL-2.1-or-later
#include "result_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Formats a device's answer as one line of hex bytes, reading no more than the 64 bytes of the
// buffer even when the given length is larger.
TEST(AnswerLine, ShowsEachByteAsTwoLowerCaseDigits) {
    const guint8 answer[64] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(prt::answer_line(answer, 3), "\tAnswer: < 0x00 0xab 0x7f >\n");
}

TEST(AnswerLine, NeverShowsMoreThanTheBuffer) {
    guint8 answer[64] = {};
    const std::string line = prt::answer_line(answer, 1000);
    // Each byte takes five characters, "0x00" and a space, and the final 2 are ">" and the line
    // feed.
    EXPECT_EQ(line.size(), std::string("\tAnswer: < ").size() + std::size_t{64} * 5 + 2);
}

}  // namespace
