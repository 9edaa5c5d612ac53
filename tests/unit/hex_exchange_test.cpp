// SPDX-License-Identifier: LGPL-2.1-or-later
#include "hex_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how typed hex fields become command bytes, and how a port status becomes a truth value
// and a log record. The hex texts and the failing statuses are tables run through parameterised
// tests. Success is checked by an empty stderr, failure by a temporary handler on the PRT log
// domain.
struct HexCase {
    std::string text;
    std::vector<guint8> bytes;
};

class HexCommandBytes : public testing::TestWithParam<HexCase> {};

TEST_P(HexCommandBytes, EachSpaceSeparatedFieldGivesOneByte) {
    EXPECT_EQ(prt::hex_command_bytes(GetParam().text.c_str()), GetParam().bytes);
}

// A field is read as a signed hex number up to the first character that does not fit, then cut to
// its low byte: "123" is 0x123 and gives 0x23, "4g" gives 0x04, "zz" gives 0x00.
const HexCase kHexCommandBytesCases[] = {
    HexCase{"1d 54", {0x1D, 0x54}},
    HexCase{"1b  40", {0x1B, 0x00, 0x40}},  // two spaces enclose an empty field
    HexCase{" 1b", {0x00, 0x1B}},
    HexCase{"1b ", {0x1B, 0x00}},
    HexCase{"", {}},            // the empty text has no field
    HexCase{"1b\t40", {0x1B}},  // only the space separates
    HexCase{"\t1b", {0x1B}},    // other blanks before a field are skipped
    HexCase{"0x1B 1B 1b +1b", {0x1B, 0x1B, 0x1B, 0x1B}},
    HexCase{"-1 -80", {0xFF, 0x80}},   // two's complement
    HexCase{"123 1ff", {0x23, 0xFF}},  // low byte of a wider value
    HexCase{"zz 4g 0x", {0x00, 0x04, 0x00}},
    HexCase{"ffffffffffffffffffff -ffffffffffffffffffff", {0xFF, 0x00}},  // saturated
    HexCase{"1d 28 45 02 00 12 01", {0x1D, 0x28, 0x45, 0x02, 0x00, 0x12, 0x01}}};

INSTANTIATE_TEST_SUITE_P(Fields, HexCommandBytes, testing::ValuesIn(kHexCommandBytesCases));

TEST(TestApsRet, SuccessIsTrueAndSilent) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(prt::test_aps_ret(APS_OK, "Read answer"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct LogCase {
    gint32 status;
    const char* label;
    std::string record;
};

class TestApsRetFailure : public testing::TestWithParam<LogCase> {};

TEST_P(TestApsRetFailure, LogsOneMessageRecordInThePrtDomain) {
    struct Seen {
        std::string domain;
        GLogLevelFlags level{};
        std::string message;
        int count = 0;
    } seen;
    // GLib picks a handler only if it covers all bits of a record's level, so the fatal flag is in
    // the mask too.
    const guint id = g_log_set_handler(
        "PRT", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
            // The lambda captures nothing, as a C callback requires; `seen` arrives through the
            // data pointer.
            auto* s = static_cast<Seen*>(data);
            s->domain = domain;
            s->level = level;
            s->message = message;
            ++s->count;
        },
        &seen);
    EXPECT_FALSE(prt::test_aps_ret(GetParam().status, GetParam().label));
    // The handler holds a pointer to the local `seen`, so it must be gone before this function
    // returns.
    g_log_remove_handler("PRT", id);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.domain, "PRT");
    EXPECT_EQ(seen.level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_MESSAGE);
    EXPECT_EQ(seen.message, GetParam().record);
}

// A null label leaves the brackets empty, and a positive status such as 7 is a failure too.
const LogCase kTestApsRetFailureCases[] = {
    LogCase{APS_READ_FAILED, "Read answer", "APS_RET [Read answer] = -16"},
    LogCase{APS_INVALID_PORT, nullptr, "APS_RET [] = -5"}, LogCase{7, "x", "APS_RET [x] = 7"}};

INSTANTIATE_TEST_SUITE_P(Records, TestApsRetFailure, testing::ValuesIn(kTestApsRetFailureCases));

}  // namespace
