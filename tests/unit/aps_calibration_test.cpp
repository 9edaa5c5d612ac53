// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "aps_calibration.h"

namespace {

// Checks the arithmetic and the texts of the label calibration: the proposed threshold, the value
// an entered line gives, and the result line made from a three-byte answer. The calls get plain
// values, so no device is involved. The mean drops its half: 40 and 201 give 120.5, hence 120.
TEST(ThresholdProposal, IsTheMeanWithTheFractionDropped) {
    EXPECT_EQ(prt::threshold_proposal(255, 254), 254);
    EXPECT_EQ(prt::threshold_proposal(0, 1), 0);
    EXPECT_EQ(prt::threshold_proposal(40, 201), 120);
}

struct EntryCase {
    const char* line;
    gint32 value;
};

class ThresholdEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(ThresholdEntry, ReplacesTheProposalUnlessEmpty) {
    EXPECT_EQ(prt::threshold_entry(GetParam().line, 120), GetParam().value);
}

// A line that is empty before its line feed keeps the proposal of 120, but blanks or letters alone
// count as an entry of 0. 4294967297 is 2^32 + 1, which leaves 1.
const EntryCase kThresholdEntryCases[] = {EntryCase{"\n", 120},         EntryCase{"", 120},
                                          EntryCase{"77\n", 77},        EntryCase{"  +77x\n", 77},
                                          EntryCase{"   \n", 0},        EntryCase{"abc\n", 0},
                                          EntryCase{"-5\n", -5},        EntryCase{"300", 300},
                                          EntryCase{"4294967297\n", 1}, EntryCase{"\v\n77", 0}};

INSTANTIATE_TEST_SUITE_P(
    Lines, ThresholdEntry,
    testing::ValuesIn(kThresholdEntryCases));  // nothing past the line feed  // low 32 bits

struct ResultCase {
    guint8 answer[3];
    std::string line;
};

class LabelResult : public testing::TestWithParam<ResultCase> {};

TEST_P(LabelResult, PrintsMillimetresWithTwoDecimals) {
    EXPECT_EQ(prt::label_result_line(GetParam().answer), GetParam().line);
}

// Byte 0 is the gap and bytes 1 and 2 the length, low byte first, in eighths of a millimetre:
// 0x01F4 is 500, so 62.50. The ties 0.375 and 0.125 round to the even digit, 0.38 and 0.12. A zero
// length alone is no failure.
const ResultCase kLabelResultCases[] = {
    ResultCase{{0x18, 0xF4, 0x01}, "\tDetected label: Len:62.50mm. - Gap:3.00mm.\n"},
    ResultCase{{0x01, 0x03, 0x00}, "\tDetected label: Len:0.38mm. - Gap:0.12mm.\n"},
    ResultCase{{0x00, 0x08, 0x00}, "\tDetected label: Len:1.00mm. - Gap:0.00mm.\n"},
    ResultCase{{0x08, 0x00, 0x00}, "\tDetected label: Len:0.00mm. - Gap:1.00mm.\n"},
    ResultCase{{0xFF, 0xFF, 0xFF}, "\tDetected label: Len:8191.88mm. - Gap:31.88mm.\n"},
    ResultCase{{0x00, 0x00, 0x00}, "\tCalibration failed!\n"}};

INSTANTIATE_TEST_SUITE_P(Answers, LabelResult, testing::ValuesIn(kLabelResultCases));

}  // namespace
