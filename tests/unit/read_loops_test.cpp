// SPDX-License-Identifier: LGPL-2.1-or-later
#include "read_loops.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "prn_aps.h"

namespace {

// One scripted bulk IN transfer: the bytes the device delivers and the libusb result.
struct Step {
    std::string bytes;
    int rc;
};

constexpr int kTimeout = LIBUSB_ERROR_TIMEOUT;

// Plays the steps in order, then times out with nothing for ever after; records the room
// each transfer was offered.
struct ScriptedDevice {
    std::deque<Step> steps;
    std::vector<std::size_t> offered;

    // The returned reader points back at this object, so the device must outlive it and stay where
    // it is. Copies of the reader share the same steps and the same record.
    prn_aps::BulkIn reader() {
        return [this](std::span<guint8> into, int& transferred) {
            offered.push_back(into.size());
            // Copied out before pop_front, which would destroy the element a reference points at.
            Step step = steps.empty() ? Step{"", kTimeout} : steps.front();
            if (!steps.empty()) {
                steps.pop_front();
            }
            // Delivers no more than the room offered. What does not fit is lost rather than kept
            // for the next transfer: "4567" offered 2 bytes gives "45".
            const std::size_t n = std::min(into.size(), step.bytes.size());
            std::memcpy(into.data(), step.bytes.data(), n);
            transferred = static_cast<int>(n);
            return step.rc;
        };
    }
};

struct GatherCase {
    std::string name;
    std::vector<Step> steps;
    // Bytes of buffer that gather_answer may fill.
    std::size_t size;
    gint32 read_timeout;
    gint32 status;
    std::string stored;
    // Transfers expected in all, including the silent one that ends the gathering.
    std::size_t transfers;
};

class GatherAnswer : public testing::TestWithParam<GatherCase> {};

TEST_P(GatherAnswer, CollectsPiecesUntilSilence) {
    const GatherCase& c = GetParam();
    ScriptedDevice device{{c.steps.begin(), c.steps.end()}, {}};
    // The span below covers only the first c.size bytes, so a write past it would change one of
    // the four 0xEE bytes checked at the end.
    std::vector<guint8> buffer(c.size + 4, 0xEE);  // guard bytes past the buffer
    const prn_aps::Gathered got = prn_aps::gather_answer(std::span<guint8>(buffer.data(), c.size),
                                                         c.read_timeout, device.reader());
    EXPECT_EQ(got.status, c.status);
    // Checks the bytes after a failure too: what arrived before it stays stored and counted.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got.stored), c.stored);
    // The count shows where the loop stopped, which the stored bytes alone would not.
    EXPECT_EQ(device.offered.size(), c.transfers);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(c.size), buffer.end(),
                            [](guint8 b) { return b == 0xEE; }));
}

// The first transfer is treated apart: a timeout or an error there does not end the gathering, so
// even Silent takes two. From the second on, a timeout ends it, keeping bytes that came with it,
// and an error such as NO_DEVICE or IO gives APS_READ_FAILED. A full buffer ends it without a
// further transfer: with room for 6, "0123" and the "45" of "4567" fill it in two. An overflow
// ends it too, even on the first transfer, but counts as APS_OK. Complete silence is APS_OK with a
// read timeout of 5000 and APS_READ_FAILED with 0.
const GatherCase kGatherAnswerCases[] = {
    GatherCase{"Silent", {}, 64, 5000, APS_OK, "", 2},
    GatherCase{"SilentWithoutReadTimeout", {}, 64, 0, APS_READ_FAILED, "", 2},
    GatherCase{
        "TwoPieces", {{"0123456789", 0}, {"abcdef", 0}}, 64, 5000, APS_OK, "0123456789abcdef", 3},
    GatherCase{"FirstSilentThenData", {{"", kTimeout}, {"ab", 0}}, 64, 5000, APS_OK, "ab", 3},
    GatherCase{"DataWithTimeoutKeepsBytes",
               {{"ab", kTimeout}, {"cd", kTimeout}},
               64,
               5000,
               APS_OK,
               "abcd",
               2},
    GatherCase{"FailureAfterFirstIsIgnored",
               {{"", LIBUSB_ERROR_PIPE}, {"x", 0}},
               64,
               5000,
               APS_OK,
               "x",
               3},
    GatherCase{"FailureEndsFromTheSecond",
               {{"ab", 0}, {"", LIBUSB_ERROR_NO_DEVICE}},
               64,
               5000,
               APS_READ_FAILED,
               "ab",
               2},
    GatherCase{
        "FullBufferEnds", {{"0123", 0}, {"4567", 0}, {"89", 0}}, 6, 5000, APS_OK, "012345", 2},
    // A packet longer than the room left: usbfs stores what fits and reports an overflow.
    GatherCase{"OverflowKeepsWhatFitAndEnds",
               {{std::string(40, 'a'), 0}, {std::string(24, 'b'), LIBUSB_ERROR_OVERFLOW}},
               64,
               5000,
               APS_OK,
               std::string(40, 'a') + std::string(24, 'b'),
               2},
    GatherCase{"OverflowOfTheFirstTransferEnds",
               {{"01234567", LIBUSB_ERROR_OVERFLOW}, {"late", 0}},
               8,
               5000,
               APS_OK,
               "01234567",
               1},
    GatherCase{"OverflowWithoutReadTimeoutIsNoFailure",
               {{"0123", 0}, {"45", LIBUSB_ERROR_OVERFLOW}},
               6,
               0,
               APS_OK,
               "012345",
               2},
    // A read pending at unplug ends with either error; every later one finds no device.
    GatherCase{"UnplugWhileWaitingForTheFirstPiece",
               {{"", LIBUSB_ERROR_IO}, {"", LIBUSB_ERROR_NO_DEVICE}},
               64,
               5000,
               APS_READ_FAILED,
               "",
               2},
    GatherCase{"UnplugWithNoDeviceFirst",
               {{"", LIBUSB_ERROR_NO_DEVICE}, {"", LIBUSB_ERROR_NO_DEVICE}},
               64,
               5000,
               APS_READ_FAILED,
               "",
               2},
    GatherCase{"UnplugWhileGatheringKeepsTheFirstPiece",
               {{"ab", 0}, {"", LIBUSB_ERROR_IO}, {"cd", 0}},
               64,
               5000,
               APS_READ_FAILED,
               "ab",
               2}};

INSTANTIATE_TEST_SUITE_P(Answers, GatherAnswer, testing::ValuesIn(kGatherAnswerCases),
                         [](const testing::TestParamInfo<GatherCase>& param) {
                             return param.param.name;
                         });

TEST(GatherAnswer, OffersOnlyTheRoomLeft) {
    ScriptedDevice device{{{"0123456789", 0}, {"abcdef", 0}}, {}};
    std::vector<guint8> buffer(64);
    (void)prn_aps::gather_answer(buffer, 5000, device.reader());
    // The room shrinks by what each transfer stored: 64, then 64 - 10 = 54, then 54 - 6 = 48 for
    // the silent one that ends it.
    EXPECT_EQ(device.offered, (std::vector<std::size_t>{64, 54, 48}));
}

struct DrainCase {
    std::string name;
    std::vector<Step> steps;
    std::size_t transfers;
    std::size_t left;  // steps the flush never reached
};

class DrainInput : public testing::TestWithParam<DrainCase> {};

// Unlike the gathering, each transfer is offered the same kFlushReadSize, since nothing read is
// kept.
TEST_P(DrainInput, ReadsWholePacketsUntilNothingComes) {
    const DrainCase& c = GetParam();
    ScriptedDevice device{{c.steps.begin(), c.steps.end()}, {}};
    prn_aps::drain_input(device.reader());
    EXPECT_EQ(device.offered, std::vector<std::size_t>(c.transfers, prn_aps::kFlushReadSize));
    EXPECT_EQ(device.steps.size(), c.left);
}

// Must stay above the table that copies it: objects of one file are initialised in the order of
// their definitions.
const std::string kFullPacket(64, 'p');

// A transfer that succeeds, whether a full packet or a short one, is followed by another, so three
// stale packets take four transfers, the last one silent. An overflow goes on as well, where
// gather_answer would stop. A timeout ends the flush even when it brought bytes, and so does an
// error such as NO_DEVICE or IO; the steps after it stay in the script and are counted in left.
const DrainCase kDrainInputCases[] = {
    DrainCase{"NothingPending", {}, 1, 0},
    DrainCase{
        "SeveralStalePackets", {{"STALE-0001", 0}, {"STALE-0002", 0}, {"STALE-0003", 0}}, 4, 0},
    DrainCase{"FullPacketsThenAShortOne", {{kFullPacket, 0}, {kFullPacket, 0}, {"end", 0}}, 4, 0},
    DrainCase{"OverflowMeansThereWasInput",
              {{kFullPacket, LIBUSB_ERROR_OVERFLOW}, {"STALE-0002", 0}},
              3,
              0},
    DrainCase{"BytesWithATimeoutEnd", {{"ab", kTimeout}, {"cd", 0}}, 1, 1},
    DrainCase{"StopsAtNoDevice", {{"a", 0}, {"", LIBUSB_ERROR_NO_DEVICE}, {"b", 0}}, 2, 1},
    DrainCase{"StopsAtAnIoError", {{"a", 0}, {"", LIBUSB_ERROR_IO}, {"b", 0}}, 2, 1}};

INSTANTIATE_TEST_SUITE_P(Flush, DrainInput, testing::ValuesIn(kDrainInputCases),
                         [](const testing::TestParamInfo<DrainCase>& param) {
                             return param.param.name;
                         });

}  // namespace
