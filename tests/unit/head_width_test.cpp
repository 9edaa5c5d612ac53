// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "head_width.h"
#include "result_lines.h"

namespace {

// Checks the texts shown for a head width and the reading of the printer's answer. An empty
// optional links the two halves: read_back_code gives it when an answer holds no width, and
// width_result_line turns it into "unknown".
TEST(WidthName, OnlyCodeZeroIs56) {
    EXPECT_STREQ(prt::width_name(0), "56");
    EXPECT_STREQ(prt::width_name(1), "80");
    EXPECT_STREQ(prt::width_name(2), "80");
    EXPECT_STREQ(prt::width_name(-1), "80");
}

// The first argument is the width asked for, the second the one read back: (1, 0) asks for 80 and
// finds 56.
TEST(WidthResultLine, TellsSuccessMismatchAndSilence) {
    EXPECT_EQ(prt::width_result_line(1, 1), "\tWidth correctly set to 80 mm.\n");
    EXPECT_EQ(prt::width_result_line(0, 0), "\tWidth correctly set to 56 mm.\n");
    EXPECT_EQ(prt::width_result_line(1, 0),
              "\tFailed setting width to 80 mm. Current width is 56 mm.\n");
    EXPECT_EQ(prt::width_result_line(1, std::nullopt),
              "\tFailed setting width to 80 mm. Current width is unknown.\n");
}

}  // namespace

namespace {

TEST(ReadBackCode, NeedsTheAnswerToReachTheWidthByte) {
    // The width byte is the third, and 0x31, the character '1', gives code 1. It is in the buffer
    // for every count, so a count of 2 fails on the count alone.
    const guint8 answer[64] = {0x12, 0x01, 0x31};
    EXPECT_EQ(prt::read_back_code(answer, 3), 1);
    EXPECT_EQ(prt::read_back_code(answer, 64), 1);
    EXPECT_EQ(prt::read_back_code(answer, 2), std::nullopt);
    EXPECT_EQ(prt::read_back_code(answer, 0), std::nullopt);
    EXPECT_EQ(prt::read_back_code(nullptr, 3), std::nullopt);
}

// A code the printer stored but that names no width (a setting written by another tool) is
// no width: the result line says it is unknown instead of calling it 80 mm.
TEST(ReadBackCode, OnlyZeroAndOneAreWidths) {
    // 0x2F and 0x32 are the neighbours of the two accepted characters; 0x00 shows that a raw zero
    // is not the character '0'.
    for (const guint8 byte : {guint8{0x30}, guint8{0x31}, guint8{0x32}, guint8{0x35}, guint8{0x2F},
                              guint8{0x00}, guint8{0xFF}}) {
        const guint8 answer[64] = {0x12, 0x01, byte};
        const bool width = byte == 0x30 || byte == 0x31;
        EXPECT_EQ(prt::read_back_code(answer, 3).has_value(), width) << int{byte};
    }
}

TEST(AnswerText, StopsAtZeroAndAtTheBuffer) {
    guint8 answer[64] = {'0', 'K'};
    EXPECT_EQ(prt::answer_text(answer), "0K");
    EXPECT_EQ(prt::answer_text(nullptr), "");
    // With no zero byte left, only the array's size of 64 ends the text.
    std::fill(std::begin(answer), std::end(answer), guint8{'x'});
    EXPECT_EQ(prt::answer_text(answer), std::string(64, 'x'));
}

}  // namespace
