// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "head_width.h"

namespace {

TEST(WidthName, OnlyCodeZeroIs56) {
    EXPECT_STREQ(prt::width_name(0), "56");
    EXPECT_STREQ(prt::width_name(1), "80");
    EXPECT_STREQ(prt::width_name(2), "80");
    EXPECT_STREQ(prt::width_name(-1), "80");
}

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
    const guint8 answer[64] = {0x12, 0x01, 0x31};
    EXPECT_EQ(prt::read_back_code(answer, 3), 1);
    EXPECT_EQ(prt::read_back_code(answer, 64), 1);
    EXPECT_EQ(prt::read_back_code(answer, 2), std::nullopt);
    EXPECT_EQ(prt::read_back_code(answer, 0), std::nullopt);
    EXPECT_EQ(prt::read_back_code(nullptr, 3), std::nullopt);
}

TEST(AnswerText, StopsAtZeroAndAtTheBuffer) {
    guint8 answer[64] = {'0', 'K'};
    EXPECT_EQ(prt::answer_text(answer), "0K");
    EXPECT_EQ(prt::answer_text(nullptr), "");
    std::fill(std::begin(answer), std::end(answer), guint8{'x'});
    EXPECT_EQ(prt::answer_text(answer), std::string(64, 'x'));
}

}  // namespace
