// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading umockdev-record's usbdevfs traces back: the tree, and the lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "held_value.h"
#include "ioctl_trace.h"

namespace {

using qmr::test::held;

using qmr::test::CaseName;

using qmr::emu::parse_ioctl_trace;

// Nodes are numbered from 0 in the order of their records. The header, the comment and the blank
// line take no number, so the control URB after them is node 6. Each leading space is one level: a
// record belongs to the nearest earlier record that is one level less deep.
TEST(IoctlTrace, ReadsTheTreeAsUmockdevWritesIt) {
    const auto result = parse_ioctl_trace(
        "@DEV /dev/bus/usb/001/005\n"
        "USBDEVFS_GET_CAPABILITIES 0 FD000000\n"
        "USBDEVFS_REAPURBNDELAY 0 3 130 -2 0 64 0 0 \n"
        "USBDEVFS_REAPURBNDELAY 0 3 2 0 0 2 2 0 1B49\n"
        " USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 3 0 415053\n"
        "  USBDEVFS_REAPURBNDELAY 0 3 130 -2 0 61 0 0 \n"
        " USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 ff\n"
        "# a comment\n"
        "\n"
        "USBDEVFS_REAPURBNDELAY 0 2 0 0 0 9 1 0 C101000000000100AB\n");
    ASSERT_TRUE(result.trace) << result.error;
    const auto& trace = held(result.trace);
    EXPECT_EQ(trace.device, "/dev/bus/usb/001/005");
    ASSERT_EQ(trace.nodes.size(), 7U);
    EXPECT_EQ(trace.top, (std::vector<int>{0, 1, 2, 6}));
    // A record that is no URB still takes its place in the numbering and among the top nodes, only
    // without URB data.
    EXPECT_FALSE(trace.nodes[0].urb);
    // Node 4 is two levels deep. The single space before the next record goes back up one level,
    // so node 2 gets a second child, 5, beside 3.
    EXPECT_EQ(trace.nodes[2].children, (std::vector<int>{3, 5}));
    EXPECT_EQ(trace.nodes[3].children, (std::vector<int>{4}));
    EXPECT_EQ(trace.nodes[5].parent, 2);

    const auto& timed_out = held(trace.nodes[1].urb);
    EXPECT_EQ(timed_out.status, -2);
    // Endpoint 130 is 0x82; the high bit marks it as IN.
    EXPECT_TRUE(timed_out.in());
    EXPECT_TRUE(timed_out.buffer.empty());
    const auto& answer = held(trace.nodes[3].urb);
    EXPECT_EQ(answer.buffer, (std::vector<std::uint8_t>{'A', 'P', 'S'}));
    // An IN URB keeps only the bytes that arrived, three here, while the length asked for stays
    // 64.
    EXPECT_EQ(answer.buffer_length, 64);
    EXPECT_EQ(held(trace.nodes[5].urb).buffer, (std::vector<std::uint8_t>{0xFF}));
    // The nine bytes are eight of setup and one of data. The actual length of 1 in the record
    // counts the data alone.
    const auto& control = held(trace.nodes[6].urb);
    EXPECT_EQ(control.type, 2);
    EXPECT_EQ(control.buffer.size(), 9U);  // an OUT endpoint: the whole buffer, setup first
}

struct BadTrace {
    const char* name;
    const char* text;
    // A fragment of the message, not all of it.
    const char* error;
};

// The direction decides which length the data must match. OUT endpoint 2 with length 2 needs two
// bytes, so "1B" is one short; IN endpoint 130 with one byte received refuses "0102" although the
// buffer holds 64. Endpoint 128 is 0x80, endpoint 0 with the IN bit, and a control URB is refused
// there too.
const BadTrace kBadTraces[] = {
    {"indented_first", " USBDEVFS_REAPURB 0 3 130 0 0 1 1 0 00\n", "line 1: the first record"},
    {"too_deep", "USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 00\n  USBDEVFS_REAPURB 0 3 130 0 0 1 1 0 00\n",
     "line 2: indented deeper"},
    {"odd_hex", "USBDEVFS_REAPURB 0 3 2 0 0 2 2 0 1B4\n", "not hexadecimal"},
    {"short_data", "USBDEVFS_REAPURB 0 3 2 0 0 2 2 0 1B\n", "has 1 bytes, not 2"},
    {"in_data_beyond_actual", "USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 0102\n", "has 2 bytes, not 1"},
    {"missing_numbers", "USBDEVFS_REAPURB 0 3 2 0\n", "seven numbers"},
    {"actual_above_length", "USBDEVFS_REAPURB 0 3 2 0 0 2 3 0 1B49\n", "lengths out of range"},
    {"huge_length", "USBDEVFS_REAPURB 0 3 130 -2 0 2000000000 0 0 \n", "lengths out of range"},
    {"negative_length", "USBDEVFS_REAPURB 0 3 130 -2 0 -5 0 0 \n", "lengths out of range"},
    {"bad_type", "USBDEVFS_REAPURB 0 9 2 0 0 0 0 0 \n", "type or endpoint"},
    {"bad_endpoint", "USBDEVFS_REAPURB 0 3 300 0 0 0 0 0 \n", "type or endpoint"},
    {"positive_status", "USBDEVFS_REAPURB 0 3 2 5 0 0 0 0 \n", "status out of range"},
    {"control_without_setup", "USBDEVFS_REAPURB 0 2 0 0 0 2 0 0 0000\n", "setup packet"},
    {"control_on_an_in_endpoint", "USBDEVFS_REAPURBNDELAY 0 2 128 0 0 10 2 0 C102\n",
     "another endpoint than 0"},
    {"other_record_below_an_urb",
     "USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 00\n USBDEVFS_GET_CAPABILITIES 0 FF010000\n",
     "line 2: only URBs follow an URB"},
    {"trailing_text", "USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 00 more\n", "text after"},
    {"not_a_record", "hello world\n", "line 1: not an ioctl record"},
    {"binary", "\x01\x02\x03 0\n", "not an ioctl record"},
    {"second_header", "@DEV /dev/a\n@DEV /dev/b\n", "line 2: unexpected header"},
    {"number_overflow", "USBDEVFS_REAPURB 99999999999999999999 3 2 0 0 0 0 0 \n", "not an ioctl"},
};

class BadTraceTest : public testing::TestWithParam<BadTrace> {};

TEST_P(BadTraceTest, IsRefusedWithItsLine) {
    const auto result = parse_ioctl_trace(GetParam().text);
    EXPECT_FALSE(result.trace);
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(Lines, BadTraceTest, testing::ValuesIn(kBadTraces), CaseName());

}  // namespace
