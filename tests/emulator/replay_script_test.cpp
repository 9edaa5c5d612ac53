// SPDX-License-Identifier: LGPL-2.1-or-later
// A recorded labeler answering a run: the order of umockdev's tree, time-outs, repeats, and
// the first request that leaves the recording.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "case_name.h"
#include "held_value.h"
#include "replay_script.h"

namespace {

using qmr::test::held;

using qmr::test::CaseName;

using qmr::emu::IoctlTrace;
using qmr::emu::parse_ioctl_trace;
using qmr::emu::ReplayScript;
using Bytes = std::vector<std::uint8_t>;
using Fate = ReplayScript::Fate;

// Parses a trace and hands it to a fresh replay. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value. So a text that fails to parse marks
// the test as failed and goes on with an empty trace, on which the first transfer unplugs.
ReplayScript script(const char* text) {
    auto result = parse_ioctl_trace(text);
    EXPECT_TRUE(result.trace) << result.error;
    return ReplayScript(result.trace ? std::move(*result.trace) : IoctlTrace{});
}

// The identification of an APS mechanism as recorded on the real stack: the flush's read times
// out, the query, its answer, the silence that ends it, the flush after it.
const char* const kIdentification =
    "@DEV /dev/bus/usb/001/002\n"
    "USBDEVFS_GET_CAPABILITIES 0 FD000000\n"
    "USBDEVFS_REAPURBNDELAY 0 3 130 -2 0 64 0 0 \n"
    "USBDEVFS_REAPURBNDELAY 0 3 2 0 0 2 2 0 1B49\n"
    " USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 3 0 415053\n"
    "  USBDEVFS_REAPURBNDELAY 0 3 130 -2 0 61 0 0 \n"
    "   USBDEVFS_REAPURBNDELAY 0 3 130 -2 0 64 0 0 \n";

// Follows one path down the tree: the read that times out and the write are neighbours at the top,
// and each later read is the child of the record before it. Every request must match the recorded
// direction, endpoint and size or bytes.
TEST(ReplayScript, AnswersTheRecordedRunInOrderWithItsTimeOuts) {
    ReplayScript replay = script(kIdentification);
    // The endpoints come from the trace itself: 2 is the OUT endpoint and 130, or 0x82, the IN
    // endpoint.
    EXPECT_EQ(replay.bulk_out_endpoint(), 0x02);
    EXPECT_EQ(replay.bulk_in_endpoint(), 0x82);
    // The record has status -2, which is -ENOENT, a discarded URB. The replay leaves such a read
    // pending, but still moves on to the next record.
    EXPECT_EQ(replay.bulk_in(0x82, 64).fate, Fate::Pending);
    const auto written = replay.bulk_out(0x02, {0x1B, 0x49});
    EXPECT_EQ(written.fate, Fate::Done);
    EXPECT_EQ(written.actual_length, 2);
    const auto answer = replay.bulk_in(0x82, 64);
    EXPECT_EQ(answer.fate, Fate::Done);
    EXPECT_EQ(answer.data, (Bytes{'A', 'P', 'S'}));
    // 61 is what remains of the 64 bytes after the three just answered. The size is part of the
    // match, so this read cannot be confused with the next one of 64.
    EXPECT_EQ(replay.bulk_in(0x82, 61).fate, Fate::Pending);
    EXPECT_EQ(replay.bulk_in(0x82, 64).fate, Fate::Pending);
    EXPECT_FALSE(replay.divergence());
    EXPECT_FALSE(replay.unmade());
    // Five transfers were made. The capabilities record is no transfer, and the run neither has to
    // ask for it nor has it counted.
    EXPECT_EQ(replay.requests(), 5);
}

// umockdev writes a repeated command once; what came after each time is another child of it.
TEST(ReplayScript, ARepeatedCommandGetsWhatCameAfterItEachTime) {
    // Record AA has two children, 01 and 03, and BB has one, 02. All three reads look the same, so
    // only the place reached in the tree tells which answer is due.
    ReplayScript replay = script(
        "USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 AA\n"
        " USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 01\n"
        " USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 03\n"
        "USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 BB\n"
        " USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 02\n");
    const Bytes a{0xAA};
    const Bytes b{0xBB};
    EXPECT_EQ(replay.bulk_out(0x02, a).fate, Fate::Done);
    EXPECT_EQ(replay.bulk_in(0x82, 64).data, Bytes{0x01});
    EXPECT_EQ(replay.bulk_out(0x02, b).fate, Fate::Done);
    EXPECT_EQ(replay.bulk_in(0x82, 64).data, Bytes{0x02});
    // The replay goes back to a command it has already passed. The first child of AA was used up
    // the first time, so the next read gets 03.
    EXPECT_EQ(replay.bulk_out(0x02, a).fate, Fate::Done);
    EXPECT_EQ(replay.bulk_in(0x82, 64).data, Bytes{0x03});
    // A repeat with nothing recorded after it.
    EXPECT_EQ(replay.bulk_out(0x02, b).fate, Fate::Done);
    EXPECT_FALSE(replay.divergence());
    // Each record was answered at least once, which is enough: the read after BB does not count as
    // missing when the repeat of BB goes without it.
    EXPECT_FALSE(replay.unmade());
}

TEST(ReplayScript, ControlTransfersAnswerFromTheirRecordedDataStage) {
    ReplayScript replay = script(
        "USBDEVFS_REAPURB 0 2 0 0 0 9 1 0 C101000000000100AB\n"
        "USBDEVFS_REAPURB 0 2 0 0 0 10 2 0 4102000000000200CDEF\n");
    // The last two setup bytes are the length, low byte first: 01 00 asks for one byte. The eight
    // setup bytes select the record, and the answer is what follows them in the recorded buffer,
    // AB.
    const auto in = replay.control({0xC1, 0x01, 0, 0, 0, 0, 0x01, 0}, {});
    EXPECT_EQ(in.fate, Fate::Done);
    EXPECT_EQ(in.data, Bytes{0xAB});
    // The OUT data stage is part of the request: other bytes leave the recording.
    const auto out = replay.control({0x41, 0x02, 0, 0, 0, 0, 0x02, 0}, {0xCD, 0xEE});
    EXPECT_EQ(out.fate, Fate::Unplug);
    ASSERT_TRUE(replay.divergence());
    // Setup values are printed as 16-bit numbers, so the length bytes 02 00 read 0002. The count
    // in brackets is that of the data bytes alone.
    EXPECT_EQ(held(replay.divergence()),
              "request 2 of the run, control 41 02 0000 0000 0002 [2] cd ee, is not in the "
              "recording, which has next: control 41 02 0000 0000 0002 [2] cd ef");
}

struct Status {
    const char* name;
    int status;
    Fate fate;
};

// A stall ends the transfer but leaves the device there, so it is Done and carries its error
// status. The last three statuses all mean that the device has gone.
const Status kStatuses[] = {
    {"discarded_write_is_a_time_out", -ENOENT, Fate::Pending},
    {"stall", -EPIPE, Fate::Done},
    {"unplugged", -ENODEV, Fate::Unplug},
    {"bus_error_of_an_unplug", -EPROTO, Fate::Unplug},
    {"shut_down", -ESHUTDOWN, Fate::Unplug},
};

class RecordedStatus : public testing::TestWithParam<Status> {};

TEST_P(RecordedStatus, EndsTheTransferAsRecorded) {
    // For -ENOENT this gives "USBDEVFS_REAPURB 0 3 2 -2 0 1 0 0 AA". The byte must be there
    // although the actual length is 0, because an OUT record holds what was asked, and the request
    // is matched against it.
    const std::string line =
        "USBDEVFS_REAPURB 0 3 2 " + std::to_string(GetParam().status) + " 0 1 0 0 AA\n";
    ReplayScript replay = script(line.c_str());
    const auto answer = replay.bulk_out(0x02, {0xAA});
    EXPECT_EQ(answer.fate, GetParam().fate);
    // A pending transfer has not ended, so there is no final status to compare.
    if (GetParam().fate != Fate::Pending) {
        EXPECT_EQ(answer.status, GetParam().status);
    }
    // An unplug that was recorded is part of the run. Only a request that does not match sets the
    // divergence.
    EXPECT_FALSE(replay.divergence());
}

INSTANTIATE_TEST_SUITE_P(Statuses, RecordedStatus, testing::ValuesIn(kStatuses), CaseName());

struct Departure {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer;
    // each gets a replay of its own from the test.
    void (*run)(ReplayScript&);
    // The whole message, compared for equality, so a change of wording in the replay must be made
    // here too.
    const char* divergence;
};

// The request number counts the run's transfers from 1, with the one that differs included. The
// recording has five transfers, so going beyond its end shows at request 6, with nothing more to
// name.
const Departure kDepartures[] = {
    {"other_command",
     [](ReplayScript& r) {
         r.bulk_in(0x82, 64);
         r.bulk_out(0x02, {0x1B, 0x76});
     },
     "request 2 of the run, bulk OUT 0x02 [2] 1b 76, is not in the recording, which has next: "
     "bulk OUT 0x02 [2] 1b 49"},
    {"read_of_another_size",
     [](ReplayScript& r) {
         r.bulk_in(0x82, 64);
         r.bulk_out(0x02, {0x1B, 0x49});
         r.bulk_in(0x82, 32);
     },
     "request 3 of the run, bulk IN 0x82 (32 bytes), is not in the recording, which has next: "
     "bulk IN 0x82 (64 bytes)"},
    {"skipped_flush",
     [](ReplayScript& r) {
         const Bytes query{0x1B, 0x49};
         r.bulk_out(0x02, query);
     },
     "request 1 of the run, bulk OUT 0x02 [2] 1b 49, is not in the recording, which has next: "
     "bulk IN 0x82 (64 bytes)"},
    {"beyond_the_end",
     [](ReplayScript& r) {
         r.bulk_in(0x82, 64);
         r.bulk_out(0x02, {0x1B, 0x49});
         r.bulk_in(0x82, 64);
         r.bulk_in(0x82, 61);
         r.bulk_in(0x82, 64);
         r.bulk_in(0x82, 64);
     },
     "request 6 of the run, bulk IN 0x82 (64 bytes), is not in the recording, which has next: "
     "nothing more"},
};

class LeavingTheRecording : public testing::TestWithParam<Departure> {};

TEST_P(LeavingTheRecording, NamesTheFirstRequestThatDiffersAndUnplugs) {
    ReplayScript replay = script(kIdentification);
    GetParam().run(replay);
    ASSERT_TRUE(replay.divergence());
    EXPECT_EQ(held(replay.divergence()), GetParam().divergence);
    // Once left, the device is gone for whatever comes next.
    EXPECT_EQ(replay.bulk_out(0x02, {0x1B, 0x49}).fate, Fate::Unplug);
    EXPECT_EQ(replay.bulk_in(0x82, 64).fate, Fate::Unplug);
}

INSTANTIATE_TEST_SUITE_P(Runs, LeavingTheRecording, testing::ValuesIn(kDepartures), CaseName());

// Stopping early is no divergence, since every request made did match; it shows only in unmade().
// Records are counted from 1 there and include the capabilities record: that is 1, the flush's
// read 2, the write 3 and the answer 4.
TEST(ReplayScript, ARunThatEndsEarlyNamesWhatItNeverMade) {
    ReplayScript replay = script(kIdentification);
    replay.bulk_in(0x82, 64);
    replay.bulk_out(0x02, {0x1B, 0x49});
    EXPECT_FALSE(replay.divergence());
    ASSERT_TRUE(replay.unmade());
    EXPECT_EQ(held(replay.unmade()),
              "the run ended before the recording did: it never made bulk IN 0x82 (64 bytes) "
              "(record 4 of the trace)");
}

// With nothing recorded, nothing can be left unmade, yet the first transfer already leaves the
// recording.
TEST(ReplayScript, AnEmptyRecordingTakesNoTransfer) {
    ReplayScript replay(IoctlTrace{});
    EXPECT_FALSE(replay.unmade());
    EXPECT_EQ(replay.bulk_in(0x82, 64).fate, Fate::Unplug);
    ASSERT_TRUE(replay.divergence());
    EXPECT_NE(held(replay.divergence()).find("which has next: nothing more"), std::string::npos);
}

}  // namespace
