// SPDX-License-Identifier: LGPL-2.1-or-later
// Checks the emulator through a real libusb client (usb_probe) and the runner and
// simulator programs around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>

#include "case_name.h"
#include "device_record.h"
#include "labeler_emulator.h"

namespace {

using namespace qmr::test;
using testing::ElementsAre;
using testing::HasSubstr;

// Runs client programs against emulated USB labelers and checks both ends of the same traffic: the
// lines the client printed and the events the emulator recorded. A test fills in a DeviceSpec,
// adds it to an Emulator, and uses the index it gets back to fetch that device's events once the
// client has ended. Variations of one behaviour sit in tables of case structs, which a
// parameterized test body turns into a device and a probe command line. The simulator tests in the
// second half start a program that builds its own bus from its options, so they judge it by exit
// status, output, trace text and state files.
const char* const kAps = "1ad4:0011";
const char* const kPrt = "2aaf:5562";
const char* const kGebe = "19db:4fdd";

using qmr::test::CaseName;

// Keeps one entry per event, in recorded order, so that a test can compare the whole sequence and
// notice an extra or misplaced event as well as a missing one.
std::vector<EventKind> kinds(const std::vector<Event>& events) {
    std::vector<EventKind> out;
    out.reserve(events.size());
    for (const Event& e : events) {
        out.push_back(e.kind);
    }
    return out;
}

// Runs usb_probe with `args` in the emulated environment.
RunResult probe(const Emulator& emulator, std::vector<std::string> args) {
    // The program has to be the first word of the command. Since args is taken by value, the
    // insertion changes this copy and not the caller's list: {kAps, "claim"} runs as the probe's
    // path, 1ad4:0011, claim.
    args.insert(args.begin(), USB_PROBE_PATH);
    return qmr::emu::run_command(emulator, args);
}

// ---- finding devices ----

struct DiscoveryCase {
    const char* name;
    std::vector<DeviceSpec> devices;
    // The vendor:product pair handed to the probe as its first argument, in hexadecimal.
    const char* wanted;
    bool found;
};

class Discovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, LibusbOpensOnlyAnEmulatedDevice) {
    Emulator emulator;
    // Devices are added before the probe starts, so the client finds the bus already complete when
    // it looks for its device.
    for (const auto& spec : GetParam().devices) {
        emulator.add_device(spec);
    }
    const RunResult run = probe(emulator, {GetParam().wanted});
    // Status 2 together with "not found" is the probe's own report of an absent device. That tells
    // a failed search apart from a probe that could not run at all, which would end with another
    // status and no such line.
    EXPECT_EQ(run.exit_status, GetParam().found ? 0 : 2) << run.err;
    EXPECT_EQ(run.out, GetParam().found ? "opened\n" : "not found\n");
}

// OtherIds shows that a device is matched by its ids and not merely by being there. SecondOfTwo
// shows that the search goes on past a first device that does not match.
const DiscoveryCase kDiscoveryCases[] = {
    DiscoveryCase{"Aps", {aps_mechanism()}, kAps, true},
    DiscoveryCase{"Prt", {prt_printer()}, kPrt, true},
    DiscoveryCase{"OtherIds", {aps_mechanism()}, kPrt, false},
    DiscoveryCase{"EmptyBus", {}, kAps, false},
    DiscoveryCase{"SecondOfTwo", {aps_mechanism(), prt_printer()}, kPrt, true}};

INSTANTIATE_TEST_SUITE_P(Cases, Discovery, testing::ValuesIn(kDiscoveryCases), CaseName());

TEST(Devices, TwoDevicesGetTheirOwnAddressesAndRecords) {
    Emulator emulator;
    const int aps = emulator.add_device(aps_mechanism());
    const int prt = emulator.add_device(prt_printer());
    const RunResult list = probe(emulator, {"list"});
    // The first device added gets address 2 and the next one address 3, both on bus 1. The
    // expectation is unordered, so it fixes the addresses without fixing the order of the listing.
    EXPECT_THAT(lines(list.out),
                testing::UnorderedElementsAre("devices 2", "device 1ad4:0011 bus 1 address 2",
                                              "device 2aaf:5562 bus 1 address 3"));

    // Each device gets its own client run and different bytes, so a transfer filed under the wrong
    // index would show up in both the counts and the data below.
    probe(emulator, {kAps, "claim", "write", "1b49"});
    probe(emulator, {kPrt, "claim", "write", "1d4942"});
    const auto aps_out = of_kind(emulator.events(aps), EventKind::BulkOut);
    const auto prt_out = of_kind(emulator.events(prt), EventKind::BulkOut);
    ASSERT_EQ(aps_out.size(), 1U);
    ASSERT_EQ(prt_out.size(), 1U);
    EXPECT_EQ(aps_out[0].data, (Bytes{0x1B, 0x49}));
    EXPECT_EQ(prt_out[0].data, (Bytes{0x1D, 0x49, 0x42}));
    // With two devices added, 7 is the index of none. Asking for its record gives an empty list
    // instead of failing.
    EXPECT_TRUE(emulator.events(7).empty());
}

TEST(Devices, DescriptorsCarryTheSerialNumber) {
    Emulator emulator;
    // The slash and the space in the serial number check that the text reaches the client's string
    // descriptor whole, not cut or altered on the way.
    DeviceSpec spec = prt_printer("1.0.17", "SN-42/x y");
    emulator.add_device(spec);
    const RunResult run = probe(emulator, {kPrt, "serial"});
    EXPECT_THAT(lines(run.out), ElementsAre("opened", "serial ok SN-42/x y"));
}

TEST(Devices, ASecondEmulatorInTheSameProcessStartsFromAnEmptyBus) {
    {
        // The inner block ends the first emulator's life before the second is built, so the two do
        // not overlap. The APS device belonged to the first, hence the second must not show it.
        Emulator first;
        first.add_device(aps_mechanism());
        EXPECT_EQ(probe(first, {kAps}).exit_status, 0);
    }
    Emulator second;
    second.add_device(prt_printer());
    EXPECT_EQ(probe(second, {kAps}).out, "not found\n");
    EXPECT_EQ(probe(second, {kPrt}).out, "opened\n");
}

// ---- bulk OUT ----

TEST(BulkOut, RecordsTheExactBytesInOrderOfSubmission) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    std::string big_hex;
    Bytes big;
    for (int i = 0; i < 200; ++i) {  // longer than one packet
        // Two hexadecimal digits and the closing NUL. The largest value is 199, printed as c7, so
        // two digits are enough throughout the loop.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", i);
        big.push_back(static_cast<std::uint8_t>(i));
        big_hex += hex;
    }
    const RunResult run =
        probe(emulator, {kAps, "claim", "write", "00ff1b", "write", big_hex, "release"});
    EXPECT_THAT(lines(run.out),
                ElementsAre("opened", "claim ok", "write ok 3", "write ok 200", "release ok"));

    const auto events = emulator.events(device);
    // The 200-byte write has to appear as a single event although it spans several packets: the
    // record counts transfers as the client submitted them. The indexes used below follow this
    // order, 0 being the claim and 3 the release.
    EXPECT_THAT(kinds(events), ElementsAre(EventKind::Claim, EventKind::BulkOut, EventKind::BulkOut,
                                           EventKind::Release))
        << trace(events);
    EXPECT_EQ(events[1].data, (Bytes{0x00, 0xFF, 0x1B}));
    // The high bit of an endpoint address gives the direction. It is clear in 0x02, so this is an
    // OUT pipe; its IN counterpart in these tests is 0x82.
    EXPECT_EQ(events[1].endpoint, 0x02);
    EXPECT_EQ(events[2].data, big);
    EXPECT_EQ(events[2].actual_length, 200);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].status, 0);
        // Equal times are allowed here and below, since two steps can fall within the same
        // microsecond. What must hold is that no event completes before it was submitted and that
        // submissions do not run backwards.
        EXPECT_LE(events[i].submitted_us, events[i].completed_us);
        if (i > 0) {
            EXPECT_LE(events[i - 1].submitted_us, events[i].submitted_us);
        }
    }
}

struct FaultCase {
    const char* name;
    OutFault fault;
    // The client's view of the faulty write. The next two fields hold the emulator's record of the
    // same transfer, so a row pins down how a kernel status turns into a libusb error.
    std::string probe_line;  // what libusb reports for the second write of "0102030405"
    int status;
    int actual_length;
};

class OutFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(OutFaults, HitOnlyTheirTransferAndQueueNoAnswer) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    // A reply is prepared for exactly the bytes of the faulty write. If that write were taken as a
    // command, the read that follows would return aa, which the loop at the end of the test would
    // catch.
    spec.replies.push_back({{1, 2, 3, 4, 5}, {Piece{{0xAA}}}});
    // The key counts OUT transfers from 1. The write of 1b48 is number 1 and goes through, and the
    // five-byte write is number 2 and meets the fault.
    spec.out_faults[2] = GetParam().fault;
    const int device = emulator.add_device(spec);
    const RunResult run =
        probe(emulator, {kAps, "claim", "write", "1b48", "write", "0102030405", "read", "64"});

    const auto out = lines(run.out);
    // Four lines cover opening, claiming and the two writes. The line of the final read is not
    // compared, and what that read delivered is checked from the device's record instead.
    ASSERT_GE(out.size(), 4U) << run.out << run.err;
    EXPECT_EQ(out[2], "write ok 2");
    EXPECT_EQ(out[3], GetParam().probe_line);
    const auto writes = of_kind(emulator.events(device), EventKind::BulkOut);
    ASSERT_EQ(writes.size(), 2U);
    // The record keeps the bytes the client submitted even when fewer were taken. For ShortWrite
    // that means five bytes of data next to an actual length of 2.
    EXPECT_EQ(writes[1].data, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(writes[1].status, GetParam().status);
    EXPECT_EQ(writes[1].actual_length, GetParam().actual_length);
    // A write that did not complete normally is not a command the device answers.
    const auto reads = of_kind(emulator.events(device), EventKind::BulkIn);
    // Passes as well when no read was recorded at all, because a device that is already unplugged
    // need not record one.
    for (const Event& read : reads) {
        EXPECT_TRUE(read.data.empty()) << trace(emulator.events(device));
    }
}

// A short write is a success with a smaller count, so its status stays 0. A time-out is recorded
// as -ENOENT because the client's library withdraws the waiting transfer, and a withdrawn transfer
// completes with that status.
const FaultCase kOutFaultsCases[] = {
    FaultCase{"Stall", OutFault::Stall, "write LIBUSB_ERROR_PIPE 0", -EPIPE, 0},
    FaultCase{"ShortWrite", OutFault::ShortWrite, "write ok 2", 0, 2},
    FaultCase{"Timeout", OutFault::Timeout, "write LIBUSB_ERROR_TIMEOUT 0", -ENOENT, 0},
    FaultCase{"Unplug", OutFault::Unplug, "write LIBUSB_ERROR_NO_DEVICE 0", -ENODEV, 0}};

INSTANTIATE_TEST_SUITE_P(Cases, OutFaults, testing::ValuesIn(kOutFaultsCases), CaseName());

TEST(Unplug, AtAWriteEverythingAfterFailsWithNoDevice) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    spec.out_faults[1] = OutFault::Unplug;
    const int device = emulator.add_device(spec);
    const RunResult run =
        probe(emulator, {kAps, "claim", "write", "1b49", "read", "64", "release", "serial"});
    // The unplugging is noticed at the write, and the read, the release and the serial number
    // query that follow fail the same way. The last expected line ends in a space because no
    // serial text comes after the error name.
    EXPECT_THAT(lines(run.out),
                ElementsAre("opened", "claim ok", "write LIBUSB_ERROR_NO_DEVICE 0",
                            "read LIBUSB_ERROR_NO_DEVICE [0]", "release LIBUSB_ERROR_NO_DEVICE",
                            "serial LIBUSB_ERROR_NO_DEVICE "));
    const auto events = emulator.events(device);
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(events[1].kind, EventKind::BulkOut);
    EXPECT_EQ(events[2].kind, EventKind::Unplugged) << trace(events);
    // Several calls fail after the device has gone, yet its going is recorded once.
    EXPECT_EQ(of_kind(events, EventKind::Unplugged).size(), 1U);
}

TEST(Unplug, AtTheNthReadFailsThatRead) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    // One queued byte satisfies the first read. The count in the next line is 1-based over IN
    // transfers, so the device goes at the second read, before the release.
    spec.pending_input = {{0x10}};
    spec.unplug_at_in_transfer = 2;
    const int device = emulator.add_device(spec);
    const RunResult run = probe(emulator, {kAps, "claim", "read", "64", "read", "64", "release"});
    EXPECT_THAT(lines(run.out),
                ElementsAre("opened", "claim ok", "read ok [1] 10",
                            "read LIBUSB_ERROR_NO_DEVICE [0]", "release LIBUSB_ERROR_NO_DEVICE"));
    const auto events = emulator.events(device);
    // The read that hits the unplugging is itself recorded, ahead of the Unplugged event. The
    // release that fails afterwards leaves no event, so the sequence ends there.
    EXPECT_THAT(kinds(events), ElementsAre(EventKind::Claim, EventKind::BulkIn, EventKind::BulkIn,
                                           EventKind::Unplugged))
        << trace(events);
    EXPECT_EQ(events[2].status, -ENODEV);
}

// ---- bulk IN ----

struct ReadCase {
    const char* name;
    // Changes a ready-made APS device before it joins the bus. A row that needs nothing special
    // passes an empty function and keeps the standard identity answer.
    std::function<void(DeviceSpec&)> setup;
    std::vector<std::string> actions;
    std::vector<std::string> expected;  // probe output after "opened" and "claim ok"
};

class Reads : public testing::TestWithParam<ReadCase> {};

TEST_P(Reads, DeliverQueuedPiecesOneTransferEach) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    GetParam().setup(spec);
    emulator.add_device(spec);
    std::vector<std::string> args{kAps, "claim"};
    args.insert(args.end(), GetParam().actions.begin(), GetParam().actions.end());
    auto out = lines(probe(emulator, args).out);
    ASSERT_GE(out.size(), 2U);
    // Drops the "opened" and "claim ok" lines that all rows share, so a row lists just the results
    // of its own actions. The size check above must come first, as erasing two lines from a
    // shorter list would run past its end.
    out.erase(out.begin(), out.begin() + 2);
    EXPECT_EQ(out, GetParam().expected);
}

// The devices of the table's longer cases.
void two_pieces_answer_01(DeviceSpec& s) {
    // From the outside in, the braces are the list of replies, one reply made of a command and its
    // pieces, and the bytes of each piece. The command 01 thus queues two pieces, a1 a2 and b1,
    // which arrive in separate reads.
    s.replies = {{{0x01}, {Piece{{0xA1, 0xA2}}, Piece{{0xB1}}}}};
}

void six_bytes_then_one_pending(DeviceSpec& s) {
    // With reads of four bytes, the first returns 1 to 4 and overflows, 5 and 6 are dropped, and
    // the second read starts at the next piece and returns 7.
    s.pending_input = {{1, 2, 3, 4, 5, 6}, {7}};
}

void full_packet_then_two_pending(DeviceSpec& s) {
    // The 64 bytes fill a packet exactly, which does not end a 128-byte read. The read goes on to
    // take cd, and that short packet ends it at 65 bytes, leaving ef for the next read.
    s.pending_input = {Bytes(64, 0xAB), {0xCD}, {0xEF}};
}

void empty_piece_then_55_answer_01(DeviceSpec& s) {
    // An empty piece stands for a packet of no bytes. It completes the first read successfully
    // with length 0, and 55 waits for the second.
    s.replies = {{{0x01}, {Piece{{}}, Piece{{0x55}}}}};
}

// In the identity row the 22 bytes are the 10 of the name "APS MRS-TP", 8 spaces and the 4 of
// "1.36". The row after it sends the same command with one more byte and gets no answer, so a
// command must match as a whole and not by its beginning.
const ReadCase kReadsCases[] = {
    ReadCase{"ApsIdentity",
             [](DeviceSpec&) {},
             {"write", "1b49", "gather"},
             {"write ok 2",
              "read ok [22] 41 50 53 20 4d 52 53 2d 54 50 20 20 20 20 20 20 20 20 31 2e 33 36",
              "read LIBUSB_ERROR_TIMEOUT [0]"}},
    ReadCase{"NoReplyToAnUnknownCommand",
             [](DeviceSpec&) {},
             {"write", "1b4900", "gather"},
             {"write ok 3", "read LIBUSB_ERROR_TIMEOUT [0]"}},
    ReadCase{
        "PiecesAreNeverJoined",
        two_pieces_answer_01,
        {"write", "01", "gather"},
        {"write ok 1", "read ok [2] a1 a2", "read ok [1] b1", "read LIBUSB_ERROR_TIMEOUT [0]"}},
    // As on the kernel's usbfs: the rest of a packet that did not fit is lost.
    ReadCase{"APacketLongerThanTheRoomOverflowsAndIsLost",
             six_bytes_then_one_pending,
             {"read", "4", "read", "4", "read", "4"},
             {"read LIBUSB_ERROR_OVERFLOW [4] 01 02 03 04", "read ok [1] 07",
              "read LIBUSB_ERROR_TIMEOUT [0]"}},
    ReadCase{"AWriteLongerThanAPacketComesAsFullPacketsThenAShortOne",
             [](DeviceSpec& s) { s.pending_input = {Bytes(70, 0xAB)}; },
             {"read", "64", "read", "64", "read", "64"},
             {"read ok [64]" + repeated(" ab", 64), "read ok [6]" + repeated(" ab", 6),
              "read LIBUSB_ERROR_TIMEOUT [0]"}},
    ReadCase{"AFullPacketLeavesTheTransferOpenForTheNextWrite",
             full_packet_then_two_pending,
             {"read", "128", "read", "128"},
             {"read ok [65]" + repeated(" ab", 64) + " cd", "read ok [1] ef"}},
    ReadCase{"AnswersQueueBehindStaleInput",
             [](DeviceSpec& s) { s.pending_input = {{0xEE}}; },
             {"write", "1b49", "read", "1", "read", "2"},
             {"write ok 2", "read ok [1] ee", "read LIBUSB_ERROR_OVERFLOW [2] 41 50"}},
    ReadCase{"OnCommandComesFirst",
             [](DeviceSpec& s) {
                 // The function is asked before the list of replies. It answers 1b 49 with 42,
                 // which hides the identity reply the device still has, and for 07 it returns
                 // nullopt, which passes the command on to the list and its answer 77.
                 s.on_command = [](const Bytes& c) -> std::optional<std::vector<Piece>> {
                     if (c == Bytes{0x1B, 0x49}) {
                         return std::vector<Piece>{{{0x42}}};
                     }
                     return std::nullopt;
                 };
                 s.replies.push_back({{0x07}, {Piece{{0x77}}}});
             },
             {"write", "1b49", "read", "64", "write", "07", "read", "64"},
             {"write ok 2", "read ok [1] 42", "write ok 1", "read ok [1] 77"}},
    ReadCase{"AZeroLengthPieceEndsOneTransfer",
             empty_piece_then_55_answer_01,
             {"write", "01", "read", "64", "read", "64"},
             {"write ok 1", "read ok [0]", "read ok [1] 55"}}};

INSTANTIATE_TEST_SUITE_P(Cases, Reads, testing::ValuesIn(kReadsCases), CaseName());

TEST(BulkIn, EndlessInputAnswersEveryReadWithOneByteUntilItsCount) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    spec.endless_input_byte = 0x3F;
    spec.endless_input_reads = 5;
    const int device = emulator.add_device(spec);
    const auto out = lines(probe(emulator, {kAps, "claim", "gather"}).out);
    // Two lines for opening and claiming, five successful reads and the time-out that ends the
    // gathering make eight.
    ASSERT_EQ(out.size(), 2U + 5U + 1U);
    EXPECT_EQ(out.back(), "read LIBUSB_ERROR_TIMEOUT [0]");
    // Starts after the two opening lines and stops before the last one, which is the time-out
    // checked above.
    for (std::size_t i = 2; i + 1 < out.size(); ++i) {
        ASSERT_EQ(out[i], "read ok [1] 3f");
    }
    // The device stopped sending after its count of reads, not after some time.
    const auto reads = of_kind(emulator.events(device), EventKind::BulkIn);
    // Five reads were answered and the sixth was withdrawn at its time-out, so the device's own
    // record agrees with the client's count.
    ASSERT_EQ(reads.size(), 6U);
    EXPECT_EQ(reads.back().status, -ENOENT);
}

TEST(BulkIn, APieceAfterATimedOutReadWaitsForThatTimeOut) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    // The second piece is held until a read has run into its time-out. The first gather therefore
    // ends after AB, and the second gather receives CD and then times out in its turn, which makes
    // the four reads counted below.
    spec.replies = {{{0x05}, {Piece{bytes("AB")}, Piece{bytes("CD"), Arrival::AfterTimedOutRead}}}};
    const int device = emulator.add_device(spec);
    const RunResult run = probe(emulator, {kAps, "claim", "write", "05", "gather", "gather"});
    EXPECT_THAT(lines(run.out), ElementsAre("opened", "claim ok", "write ok 1", "read ok [2] 41 42",
                                            "read LIBUSB_ERROR_TIMEOUT [0]", "read ok [2] 43 44",
                                            "read LIBUSB_ERROR_TIMEOUT [0]"));
    const auto events = emulator.events(device);
    const auto reads = of_kind(events, EventKind::BulkIn);
    ASSERT_EQ(reads.size(), 4U) << trace(events);
    EXPECT_EQ(reads[0].data, bytes("AB"));
    // The second piece was held back through a whole read, which the client discarded.
    EXPECT_EQ(reads[1].status, -ENOENT);
    EXPECT_TRUE(reads[1].data.empty());
    EXPECT_EQ(reads[2].data, bytes("CD"));
    // CD went to a read submitted after the timed-out one had completed. Without this order the
    // piece could have been handed to a transfer the client had already given up.
    EXPECT_GE(reads[2].submitted_us, reads[1].completed_us);
}

TEST(BulkIn, ATimedOutReadIsRecordedAsDiscarded) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    const RunResult run = probe(emulator, {kAps, "claim", "read", "64"});
    EXPECT_THAT(lines(run.out), ElementsAre("opened", "claim ok", "read LIBUSB_ERROR_TIMEOUT [0]"));
    const auto events = emulator.events(device);
    const auto reads = of_kind(events, EventKind::BulkIn);
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_EQ(reads[0].status, -ENOENT);
    EXPECT_TRUE(reads[0].data.empty());
    EXPECT_EQ(reads[0].endpoint, 0x82);
    ASSERT_EQ(events.back().kind, EventKind::BulkIn) << trace(events);
    // The wait is checked from below alone, at 100 ms. A busy machine can stretch it, so an upper
    // limit would make the test fail at random.
    EXPECT_GE(least_wait_us(events, events.size() - 1), 100'000) << trace(events);
}

TEST(BulkIn, AReadInFlightWhenTheClientDiesIsRecordedAsShutDown) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    // The read has no time-out; the probe is killed while it waits.
    const RunResult run =
        qmr::emu::run_command(emulator, {"/bin/sh", "-c",
                                         "\"$0\" 1ad4:0011 claim wait-read 64 >/dev/null & pid=$!; "
                                         "sleep 0.5; kill -9 $pid; wait $pid; echo killed",
                                         USB_PROBE_PATH});
    EXPECT_EQ(run.out, "killed\n") << run.err;
    // The emulator learns about the closed file asynchronously.
    std::vector<Event> reads;
    // 6000 rounds of 10 ms give the emulator up to a minute, though the loop ends as soon as the
    // read is complete.
    for (int i = 0; i < 6000; ++i) {  // bounded only so a broken build cannot hang
        reads = of_kind(emulator.events(device), EventKind::BulkIn);
        // A completion time of 0 marks a transfer that is still in flight, so finding the event is
        // not enough: its status is final only once the time has been filled in.
        if (!reads.empty() && reads[0].completed_us != 0) {
            break;
        }
        g_usleep(10'000);
    }
    ASSERT_EQ(reads.size(), 1U) << trace(emulator.events(device));
    // This status sets a read cut off by its client's death apart from one the client withdrew
    // itself, which is recorded as -ENOENT.
    EXPECT_EQ(reads[0].status, -ESHUTDOWN);
    EXPECT_TRUE(reads[0].data.empty());
}

// ---- kernel driver and claims ----

struct ClaimCase {
    const char* name;
    // This flag and the next are separate reasons for a claim to fail with -EBUSY. A bound driver
    // can be detached, whereas claim_busy goes on refusing afterwards, as the BusyEvenAfterDetach
    // row shows.
    bool kernel_driver_bound;
    bool claim_busy;
    // The recorded status of the first claim, 0 when it succeeds.
    int claim_status;
    std::vector<std::string> actions;
    std::vector<std::string> expected;  // after "opened"
    // The full sequence the device must record, including calls libusb makes on its own that have
    // no line in the probe's output.
    std::vector<EventKind> events;
};

class Claims : public testing::TestWithParam<ClaimCase> {};

TEST_P(Claims, FollowTheKernelDriverAndBusyState) {
    Emulator emulator;
    DeviceSpec spec = prt_printer();
    spec.kernel_driver_bound = GetParam().kernel_driver_bound;
    spec.claim_busy = GetParam().claim_busy;
    const int device = emulator.add_device(spec);
    std::vector<std::string> args{kPrt};
    args.insert(args.end(), GetParam().actions.begin(), GetParam().actions.end());
    auto out = lines(probe(emulator, args).out);
    ASSERT_FALSE(out.empty());
    out.erase(out.begin());
    EXPECT_EQ(out, GetParam().expected);
    const auto events = emulator.events(device);
    EXPECT_EQ(kinds(events), GetParam().events) << trace(events);
    const auto claims = of_kind(events, EventKind::Claim);
    ASSERT_FALSE(claims.empty());
    EXPECT_EQ(claims[0].status, GetParam().claim_status);
}

using K = EventKind;
// A detach gives two GetDriver events: one for the probe's driver-active question and one that
// libusb asks before it detaches. With auto-detach neither appears, and the reattachment follows
// the release even in the row where no driver was bound to begin with.
const ClaimCase kClaimsCases[] = {
    ClaimCase{"Free", false, false, 0, {"claim"}, {"claim ok"}, {K::Claim}},
    ClaimCase{"Busy", false, true, -EBUSY, {"claim"}, {"claim LIBUSB_ERROR_BUSY"}, {K::Claim}},
    ClaimCase{"KernelDriverStillBound",
              true,
              false,
              -EBUSY,
              {"claim"},
              {"claim LIBUSB_ERROR_BUSY"},
              {K::Claim}},
    ClaimCase{"DetachThenClaimThenReattach",
              true,
              false,
              0,
              {"detach", "claim", "release", "attach"},
              {"driver-active 1", "detach ok", "claim ok", "release ok", "attach ok"},
              {K::GetDriver, K::GetDriver, K::DetachKernelDriver, K::Claim, K::Release,
               K::AttachKernelDriver}},
    ClaimCase{"AutoDetachReattachesOnRelease",
              true,
              false,
              0,
              {"auto-detach", "claim", "release"},
              {"auto-detach ok", "claim ok", "release ok"},
              {K::DetachKernelDriver, K::Claim, K::Release, K::AttachKernelDriver}},
    ClaimCase{"AutoDetachWithoutKernelDriver",
              false,
              false,
              0,
              {"auto-detach", "claim", "release"},
              {"auto-detach ok", "claim ok", "release ok"},
              {K::Claim, K::Release, K::AttachKernelDriver}},
    ClaimCase{"BusyEvenAfterDetach",
              true,
              true,
              -EBUSY,
              {"detach", "claim"},
              {"driver-active 1", "detach ok", "claim LIBUSB_ERROR_BUSY"},
              {K::GetDriver, K::GetDriver, K::DetachKernelDriver, K::Claim}}};

INSTANTIATE_TEST_SUITE_P(Cases, Claims, testing::ValuesIn(kClaimsCases), CaseName());

// Closing the device gives up its claim, as the kernel does; libusb_close does not release.
TEST(Claims, AClientThatExitsWithoutReleasingLeavesTheInterfaceFree) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    EXPECT_THAT(lines(probe(emulator, {kAps, "claim"}).out), ElementsAre("opened", "claim ok"));
    EXPECT_THAT(lines(probe(emulator, {kAps, "claim"}).out), ElementsAre("opened", "claim ok"));
    // The device's record carries on across client runs, so the claims of both processes are found
    // here, in order.
    const auto claims = of_kind(emulator.events(device), EventKind::Claim);
    ASSERT_EQ(claims.size(), 2U);
    EXPECT_EQ(claims[1].status, 0);
}

TEST(Claims, ClaimedInterfaceReportsUsbfsAsItsDriver) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    const RunResult run = probe(emulator, {kAps, "claim", "detach"});
    // libusb asks for the bound driver's name and does not count usbfs as a kernel driver. It
    // therefore answers 0 to the probe and refuses to detach, although an owner is recorded for
    // the interface.
    EXPECT_THAT(lines(run.out), ElementsAre("opened", "claim ok", "driver-active 0",
                                            "detach LIBUSB_ERROR_NOT_FOUND"));
    const auto drivers = of_kind(emulator.events(device), EventKind::GetDriver);
    ASSERT_FALSE(drivers.empty());
    EXPECT_EQ(drivers[0].data, bytes("usbfs"));
}

// The kernel claims an unclaimed interface on first use, which fails while usblp holds it.
TEST(Claims, WritingWhileTheKernelDriverIsBoundIsRefused) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    spec.kernel_driver_bound = true;
    const int device = emulator.add_device(spec);
    const RunResult run = probe(emulator, {kAps, "write", "1b49"});
    // The client sees a general I/O error, while the device's record keeps the exact cause,
    // -EBUSY. The refused write is still recorded as an event.
    EXPECT_THAT(lines(run.out), ElementsAre("opened", "write LIBUSB_ERROR_IO 0"));
    const auto writes = of_kind(emulator.events(device), EventKind::BulkOut);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].status, -EBUSY);
}

// ---- control transfers ----

struct ControlCase {
    const char* name;
    // One byte per vendor IN request, taken in order, with the last one repeated when they run
    // out.
    Bytes answers;
    bool stall;
    std::vector<std::string> actions;
    std::vector<std::string> expected;  // after "opened"
};

class Control : public testing::TestWithParam<ControlCase> {};

TEST_P(Control, AnswersVendorRequestsInSequence) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    spec.control_in_answers = GetParam().answers;
    spec.control_stall = GetParam().stall;
    emulator.add_device(spec);
    std::vector<std::string> args{kAps};
    args.insert(args.end(), GetParam().actions.begin(), GetParam().actions.end());
    auto out = lines(probe(emulator, args).out);
    ASSERT_FALSE(out.empty());
    out.erase(out.begin());
    EXPECT_EQ(out, GetParam().expected);
}

// In the first row the answers are 05, 07 and then 07 again; the third request has room for 8
// bytes and still gets one. An empty list is not an error: the request succeeds with no bytes.
// Stalling overrides the answers in both directions.
const ControlCase kControlCases[] = {
    ControlCase{"LastAnswerRepeats",
                {0x05, 0x07},
                false,
                {"ctrl-in", "1", "1", "ctrl-in", "1", "1", "ctrl-in", "2", "8"},
                {"ctrl-in ok [1] 05", "ctrl-in ok [1] 07", "ctrl-in ok [1] 07"}},
    ControlCase{"NoAnswersGiveZeroBytes", {}, false, {"ctrl-in", "1", "1"}, {"ctrl-in ok [0]"}},
    ControlCase{
        "ZeroLengthRequestTakesNoAnswer", {0x09}, false, {"ctrl-in", "1", "0"}, {"ctrl-in ok [0]"}},
    ControlCase{"OutSucceeds", {}, false, {"ctrl-out", "3", "a1b2"}, {"ctrl-out ok [0]"}},
    ControlCase{"StallIn", {0x05}, true, {"ctrl-in", "1", "1"}, {"ctrl-in LIBUSB_ERROR_PIPE [0]"}},
    ControlCase{"StallOut", {}, true, {"ctrl-out", "3", "a1"}, {"ctrl-out LIBUSB_ERROR_PIPE [0]"}}};

INSTANTIATE_TEST_SUITE_P(Cases, Control, testing::ValuesIn(kControlCases), CaseName());

TEST(Control, RecordsSetupAndDataStage) {
    Emulator emulator;
    DeviceSpec spec = aps_mechanism();
    spec.control_in_answers = {0x33};
    const int device = emulator.add_device(spec);
    probe(emulator, {kAps, "ctrl-out", "0x09", "a1b2c3", "ctrl-in", "0x01", "4"});
    const auto controls = of_kind(emulator.events(device), EventKind::Control);
    ASSERT_EQ(controls.size(), 2U);
    // A USB setup packet is the request type, the request, then value, index and length as 16-bit
    // numbers, low byte first, so the closing 3, 0 is a length of 3. Type 0x41 is a vendor request
    // to an interface from the host; 0xC1 below is the same towards the host.
    EXPECT_EQ(controls[0].setup, (Bytes{0x41, 0x09, 0, 0, 0, 0, 3, 0}));
    EXPECT_EQ(controls[0].data, (Bytes{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(controls[0].actual_length, 3);
    EXPECT_EQ(controls[1].setup, (Bytes{0xC1, 0x01, 0, 0, 0, 0, 4, 0}));
    // Four bytes were asked for and one was sent: the length in the setup packet is what the
    // client has room for, and the data holds what the device returned.
    EXPECT_EQ(controls[1].data, (Bytes{0x33}));
    EXPECT_EQ(controls[1].status, 0);
}

// ---- the ready-made labelers ----

TEST(Labelers, ApsAnswersWithNameEightSpacesAndFirmware) {
    // Looks at the description itself, with no emulator or client involved. The expected answer is
    // the one-character name, eight spaces and the firmware, 13 bytes in all.
    const DeviceSpec spec = aps_mechanism("2.01", "X");
    EXPECT_EQ(spec.vendor_id, 0x1ad4);
    EXPECT_EQ(spec.product_id, 0x0011);
    ASSERT_EQ(spec.replies.size(), 1U);
    EXPECT_EQ(spec.replies[0].command, (Bytes{0x1B, 0x49}));
    ASSERT_EQ(spec.replies[0].pieces.size(), 1U);
    EXPECT_EQ(spec.replies[0].pieces[0].bytes, bytes("X        2.01"));
}

TEST(Labelers, PrtAnswersItsFourIdentityQueries) {
    Emulator emulator;
    emulator.add_device(prt_printer("9.8.7", "S1"));
    // The answers in order are PRT, PRT LP-80, the firmware 9.8.7 and the serial number S1. The
    // closing "serial" action reads the same S1 from the USB descriptor, so the two ways of asking
    // must agree.
    const RunResult run = probe(
        emulator, {kPrt, "claim", "write", "1d4942", "read", "64", "write", "1d4943", "read", "64",
                   "write", "1d4941", "read", "64", "write", "1d4944", "read", "64", "serial"});
    EXPECT_THAT(lines(run.out),
                ElementsAre("opened", "claim ok", "write ok 3", "read ok [3] 50 52 54",
                            "write ok 3", "read ok [9] 50 52 54 20 4c 50 2d 38 30", "write ok 3",
                            "read ok [5] 39 2e 38 2e 37", "write ok 3", "read ok [2] 53 31",
                            "serial ok S1"));
}

TEST(Labelers, GebePrinterDescribesAPrinterInterfaceWithItsOwnPipes) {
    Emulator emulator;
    emulator.add_device(qmr::emu::gebe_printer("GB-7"));
    const RunResult run = probe(emulator, {kGebe, "config", "serial"});
    // Class 7 is the USB printer class, and type 2 marks an endpoint as bulk. 01 and 81 are the
    // OUT and IN directions of endpoint 1, unlike the 02 and 82 of the other labelers here.
    EXPECT_THAT(lines(run.out),
                ElementsAre("opened", "interface 0 class 7 ep 01/2 ep 81/2", "serial ok GB-7"));
}

TEST(Labelers, GebePrinterTakesTransfersOnlyOnItsOwnPipes) {
    Emulator emulator;
    const int device = emulator.add_device(qmr::emu::gebe_printer());
    // Until "endpoints" is given, the probe uses 0x02 and 0x82, which this device does not have,
    // so the first write and read fail. The same two actions succeed after the switch.
    const RunResult run =
        probe(emulator, {kGebe, "claim", "write", "1b6b", "read", "64", "endpoints", "0x01", "0x81",
                         "write", "1b6b", "read", "64", "clear-halt", "0x02"});
    EXPECT_THAT(lines(run.out), ElementsAre("opened", "claim ok", "write LIBUSB_ERROR_IO 0",
                                            "read LIBUSB_ERROR_IO [0]", "write ok 2",
                                            "read ok [1] 80", "clear-halt LIBUSB_ERROR_NOT_FOUND"));
    const auto events = emulator.events(device);
    const auto writes = of_kind(events, EventKind::BulkOut);
    const auto reads = of_kind(events, EventKind::BulkIn);
    // The two transfers sent to missing endpoints were turned down before reaching the device, so
    // just the later pair is on record.
    ASSERT_EQ(writes.size(), 1U) << trace(events);
    ASSERT_EQ(reads.size(), 1U) << trace(events);
    EXPECT_EQ(writes[0].endpoint, 0x01);
    EXPECT_EQ(writes[0].data, (Bytes{0x1B, 0x6B}));
    EXPECT_EQ(reads[0].endpoint, 0x81);
}

// ---- running children ----

TEST(RunCommand, FeedsInputAndCollectsLargeOutputsWithoutDeadlock) {
    Emulator emulator;
    // One mebibyte each way is far more than a pipe holds by default. A runner that wrote all the
    // input before reading, or read one output to its end before the other, would block together
    // with the child. The cat also ends only when its input is closed.
    const std::string input(1 << 20, 'i');
    const RunResult run = qmr::emu::run_command(
        emulator, {"/bin/sh", "-c", "cat; head -c 300000 /dev/zero | tr '\\0' e >&2; echo done"},
        input);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, input + "done\n");
    EXPECT_EQ(run.err, std::string(300000, 'e'));
}

struct StatusCase {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    int status;
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, IsTheChildsOr128PlusSignal) {
    Emulator emulator;
    const RunResult run = qmr::emu::run_command(emulator, GetParam().argv, GetParam().input);
    EXPECT_EQ(run.exit_status, GetParam().status) << run.err;
}

// SIGTERM is signal 15, so the killed child gives 143. /bin/true ends without reading its mebibyte
// of input, and the broken pipe this causes must harm neither the test program nor the status. A
// program that does not exist gives 127, as in a shell.
const StatusCase kExitStatusCases[] = {
    StatusCase{"Exit3", {"/bin/sh", "-c", "exit 3"}, "", 3},
    StatusCase{"Killed", {"/bin/sh", "-c", "kill -TERM $$"}, "", 128 + 15},
    StatusCase{"IgnoresItsInput", {"/bin/true"}, std::string(1 << 20, 'x'), 0},
    StatusCase{"Missing", {"/nonexistent/program"}, "", 127}};

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus, testing::ValuesIn(kExitStatusCases), CaseName());

TEST(RunCommand, ChildSeesForcedLocaleAndTmpdir) {
    Emulator emulator;
    const RunResult run = qmr::emu::run_command(emulator, {"/usr/bin/env"});
    const auto env = lines(run.out);
    EXPECT_THAT(env, testing::Contains("LC_ALL=C"));
    EXPECT_THAT(env, testing::Contains("TMPDIR=/tmp"));
    // The emulator's own directory also lies under /tmp, wherever the caller's TMPDIR points.
    EXPECT_THAT(env, testing::Contains(testing::StartsWith("UMOCKDEV_DIR=/tmp/umockdev.")));
}

TEST(RunCommand, PreloadGoesAfterAnExistingLdPreload) {
    Emulator emulator;
    const char* saved = g_getenv("LD_PRELOAD");
    // Copied at once, because the pointer g_getenv returns may stop being valid as soon as the
    // variable is changed, which the next line does.
    const std::string restore = saved != nullptr ? saved : "";
    g_setenv("LD_PRELOAD", "/opt/first.so", TRUE);
    const auto with_existing = emulator.child_environment();
    g_unsetenv("LD_PRELOAD");
    // The environment is put together anew at each call, so the same emulator shows both cases: an
    // existing value stays in front with a colon after it, and without one there is no leading
    // colon.
    const auto alone = emulator.child_environment();
    // Put back before the assertions, so a failure cannot leave later tests with a changed preload
    // list. If the variable was not set at the start, the unsetting above has already restored
    // that state.
    if (saved != nullptr) {
        g_setenv("LD_PRELOAD", restore.c_str(), TRUE);
    }
    EXPECT_THAT(with_existing,
                testing::Contains("LD_PRELOAD=/opt/first.so:libumockdev-preload.so.0"));
    EXPECT_THAT(alone, testing::Contains("LD_PRELOAD=libumockdev-preload.so.0"));
}

// ---- qmr-labeler-sim ----

struct SimCase {
    const char* name;
    std::vector<std::string> options;  // before "--"
    std::vector<std::string> probe_args;
    int status;
    std::vector<std::string> out;
    // Text that must occur somewhere in standard error. An empty string matches anything, so such
    // a row makes no demand on it.
    std::string err_part;
};

class Sim : public testing::TestWithParam<SimCase> {};

// Seconds; a probe that waits for nothing ends in well under one, even at load 10.
const char* const kSimLimit = "60";

struct SimRun {
    // Stays -1 when the program could not be started, a value no exit status or signal can give.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs qmr-labeler-sim with `words` (its options, "--" and the command).
SimRun run_sim(const std::vector<std::string>& words) {
    // The simulator's child is outside our emulator's watch: coreutils' timeout ends a hung
    // run (exit status 124) instead of ctest's much later one.
    std::vector<std::string> args{"/usr/bin/timeout", "-k", "5", kSimLimit, LABELER_SIM_PATH};
    // timeout sends SIGTERM when the limit is reached and, because of -k 5, SIGKILL five seconds
    // later if the run is still there.
    args.insert(args.end(), words.begin(), words.end());
    CStrings argv(args);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    SimRun run;
    // Spawned directly: the simulator sets up its own emulated bus.
    if (!g_spawn_sync(nullptr, argv.get(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &wait_status, nullptr)) {
        run.err = "cannot start the simulator";
        return run;
    }
    // The texts are copied into the result before GLib's buffers are released just below.
    run.out = out;
    run.err = err;
    g_free(out);
    g_free(err);
    // A death by signal becomes 128 plus its number, the same rule the runner tests above expect.
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (run.status == 124) {
        // Added to standard error because the tests print that text when a status is wrong, so a
        // hung run explains itself in the failure message.
        run.err +=
            "\nthe simulator and its command did not end within " + std::string(kSimLimit) + " s";
    }
    return run;
}

TEST_P(Sim, RunsTheCommandAgainstTheChosenDevices) {
    std::vector<std::string> words = GetParam().options;
    // Separates the simulator's options from the command it is to run, so the probe's words are
    // not read as options.
    words.push_back("--");
    words.push_back(USB_PROBE_PATH);
    words.insert(words.end(), GetParam().probe_args.begin(), GetParam().probe_args.end());
    const SimRun run = run_sim(words);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    // Sorted: libusb lists devices in an order of its own.
    auto out_lines = lines(run.out), expected = GetParam().out;
    std::sort(out_lines.begin(), out_lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out_lines, expected);
    EXPECT_THAT(run.err, HasSubstr(GetParam().err_part));
}

// Status 2 has two sources here. In the --none row it is the probe's own, passed on along with its
// "not found" line. In the last two rows the simulator refuses its options, so nothing appears on
// standard output and the reason is on standard error.
const SimCase kSimCases[] = {
    SimCase{"ApsWithTrace",
            {"--aps", "--trace"},
            {kAps, "claim", "write", "1b49", "read", "64"},
            0,
            {"opened", "claim ok", "write ok 2",
             "read ok [22] 41 50 53 20 4d 52 53 2d 54 50 20 20 20 20 20 20 20 20 31 2e 33 36"},
            "ms bulk-out ep 0x02 [2] 1b 49 -> ok"},
    SimCase{"PrtFirmware",
            {"--prt", "--firmware", "3.1"},
            {kPrt, "claim", "write", "1d4941", "read", "64"},
            0,
            {"opened", "claim ok", "write ok 3", "read ok [3] 33 2e 31"},
            ""},
    SimCase{"BothDevices",
            {"--aps", "--prt"},
            {"list"},
            0,
            {"devices 2", "device 1ad4:0011 bus 1 address 2", "device 2aaf:5562 bus 1 address 3"},
            ""},
    SimCase{"Gebe",
            {"--gebe"},
            {kGebe, "claim", "endpoints", "0x01", "0x81", "write", "1b6b", "read", "64"},
            0,
            {"opened", "claim ok", "write ok 2", "read ok [1] 80"},
            ""},
    SimCase{"NoDevicePassesTheStatusOn", {"--none"}, {kAps}, 2, {"not found"}, ""},
    SimCase{"NeedsADeviceChoice", {}, {"list"}, 2, {}, "choose --aps, --prt"},
    SimCase{"NoneExcludesDevices", {"--none", "--aps"}, {"list"}, 2, {}, "choose"}};

INSTANTIATE_TEST_SUITE_P(Cases, Sim, testing::ValuesIn(kSimCases), CaseName());

// The PRT printer's setting mode, entered and asked for its width without writing one: the
// answer's last byte is the width code the printer holds, '0' (30) or '1' (31).
const std::vector<std::string> kReadPrtWidth{kPrt,   "claim", "write", "1d 28 45 03 00 01 49 4e",
                                             "read", "64",    "write", "1d 28 45 02 00 12 01",
                                             "read", "64"};
// The code is the hexadecimal form the probe prints, so "30" gives "read ok [3] 12 01 30". The
// counts 8 and 7 are the byte lengths of the two commands in kReadPrtWidth.
std::vector<std::string> prt_width_lines(const char* code) {
    return {"opened",         "claim ok",   "write ok 8",
            "read ok [1] 31", "write ok 7", std::string("read ok [3] 12 01 ") + code};
}

// The longest name allowed. One row accepts it as it is and another adds a single letter, 256
// characters, and is refused, so both sides of the limit are covered. It has to stand before the
// table, which uses it while being initialised.
const std::string kLongestDriver(255, 'd');

// --labeler descriptions the simulator takes, each shown by what a libusb client finds, and
// the ones it refuses before running anything.
const SimCase kSimLabelerCases[] = {
    SimCase{"DriverIsBoundUntilDetached",
            {"--labeler", "prt,driver=usblp", "--trace"},
            {kPrt, "claim", "detach", "claim"},
            0,
            {"opened", "claim LIBUSB_ERROR_BUSY", "driver-active 1", "detach ok", "claim ok"},
            "at the end: kernel driver usblp detached from if 0\n"},
    SimCase{"DriverAttachedAgainStaysBound",
            {"--labeler", "aps,driver=usblp", "--trace"},
            {kAps, "detach", "claim", "release", "attach"},
            0,
            {"opened", "driver-active 1", "detach ok", "claim ok", "release ok", "attach ok"},
            "at the end: kernel driver usblp bound to if 0\n"},
    SimCase{"DriverKeepsItsName",
            {"--labeler", "gebe,driver=qmr_lp2,serial=G1", "--trace"},
            {kGebe, "detach"},
            0,
            {"opened", "driver-active 1", "detach ok"},
            "get-driver if 0 \"qmr_lp2\" -> ok"},
    SimCase{"DriverNameOfTheLongestLength",
            {"--labeler", "prt,driver=" + kLongestDriver, "--trace"},
            {kPrt, "detach"},
            0,
            {"opened", "driver-active 1", "detach ok"},
            "kernel driver " + kLongestDriver + " detached"},
    SimCase{"DriverAndBusyTogether",
            {"--labeler", "prt,busy,driver=usblp"},
            {kPrt, "detach", "claim"},
            0,
            {"opened", "driver-active 1", "detach ok", "claim LIBUSB_ERROR_BUSY"},
            ""},
    SimCase{"WidthOf56Millimetres",
            {"--labeler", "prt,width=56", "--trace"},
            kReadPrtWidth,
            0,
            prt_width_lines("30"),
            "at the end: head width 56 mm\n"},
    SimCase{"WidthOf80Millimetres",
            {"--labeler", "prt,serial=P8,width=80", "--trace"},
            kReadPrtWidth,
            0,
            prt_width_lines("31"),
            "at the end: head width 80 mm\n"},
    SimCase{"UnknownProperty",
            {"--labeler", "prt,colour=red"},
            {"list"},
            2,
            {},
            "cannot read --labeler prt,colour=red: no property colour=red"},
    SimCase{"UnknownKind",
            {"--labeler", "lp,driver=usblp"},
            {"list"},
            2,
            {},
            "cannot read --labeler lp,driver=usblp: the kind is aps, prt or gebe"},
    SimCase{"DriverNameEmpty",
            {"--labeler", "prt,driver="},
            {"list"},
            2,
            {},
            "cannot read --labeler prt,driver=: a driver name has 1 to 255 characters"},
    SimCase{"DriverNameTooLong",
            {"--labeler", "prt,driver=" + kLongestDriver + "d"},
            {"list"},
            2,
            {},
            "a driver name has 1 to 255 characters"},
    SimCase{"DriverNameInCapitals",
            {"--labeler", "prt,driver=USBLP"},
            {"list"},
            2,
            {},
            "cannot read --labeler prt,driver=USBLP: a driver name is made of a-z, 0-9 and _"},
    SimCase{"DriverNameWithADash",
            {"--labeler", "aps,driver=usb-lp"},
            {"list"},
            2,
            {},
            "a driver name is made of a-z, 0-9 and _"},
    SimCase{"DriverNameWithASpace",
            {"--labeler", "aps,driver=usb lp"},
            {"list"},
            2,
            {},
            "a driver name is made of a-z, 0-9 and _"},
    SimCase{"DriverNamedUsbfs",
            {"--labeler", "prt,driver=usbfs"},
            {"list"},
            2,
            {},
            "usbfs is a program's claim, not a kernel driver (use busy)"},
    SimCase{"WidthNotAHeadWidth",
            {"--labeler", "prt,width=60"},
            {"list"},
            2,
            {},
            "cannot read --labeler prt,width=60: width is 56 or 80"},
    SimCase{"WidthAsACode", {"--labeler", "prt,width=1"}, {"list"}, 2, {}, "width is 56 or 80"},
    SimCase{"WidthOnAnAps",
            {"--labeler", "aps,width=56"},
            {"list"},
            2,
            {},
            "cannot read --labeler aps,width=56: width= and state= are for prt only"},
    SimCase{"StateOnAGebe",
            {"--labeler", "gebe,state=/tmp/gebe-width"},
            {"list"},
            2,
            {},
            "width= and state= are for prt only"},
    SimCase{"StateWithoutAFile",
            {"--labeler", "prt,state="},
            {"list"},
            2,
            {},
            "cannot read --labeler prt,state=: state= needs a file"},
    SimCase{"StateInAMissingDirectory",
            {"--labeler", "prt,state=/nonexistent/qmr/width"},
            {"list"},
            2,
            {},
            "cannot write state file /nonexistent/qmr/width: No such file or directory"}};

// A second table for the same test body. The prefix, Labelers instead of Cases, keeps the two sets
// of tests apart.
INSTANTIATE_TEST_SUITE_P(Labelers, Sim, testing::ValuesIn(kSimLabelerCases), CaseName());

// The tool itself against a labeler that usblp holds: its listing names the driver without
// touching it, and opening the labeler detaches it, which stays so after the run.
TEST(SimDriver, ListedByTheToolAndDetachedByItsOpen) {
    const SimRun listing = run_sim(
        {"--labeler", "prt,driver=usblp", "--trace", "--", QMR_LABELER_PATH, "--list", "--json"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_THAT(listing.out, testing::ContainsRegex("\"driver\" *: *\"usblp\"")) << listing.out;
    // Listing must leave the driver alone, which is shown twice: the trace has no detach, and the
    // driver is still bound at the end.
    EXPECT_THAT(listing.err, testing::Not(HasSubstr("detach-kernel-driver"))) << listing.err;
    EXPECT_THAT(listing.err, HasSubstr("at the end: kernel driver usblp bound to if 0\n"));

    // A new simulator process builds its bus from the description again, so this run starts with
    // usblp bound whatever the listing did.
    const SimRun open =
        run_sim({"--labeler", "prt,driver=usblp", "--trace", "--", QMR_LABELER_PATH});
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_THAT(open.out, HasSubstr("Serial number: PRT2024001")) << open.out;
    // The pattern lets the claim be preceded by other text on its own line, but by no other line,
    // so the claim must directly follow the detach in the trace.
    EXPECT_THAT(open.err, testing::ContainsRegex("detach-kernel-driver if 0 -> ok\n"
                                                 "[^\n]* claim if 0 -> ok\n"))
        << open.err;
    EXPECT_THAT(open.err, HasSubstr("at the end: kernel driver usblp detached from if 0\n"));
}

// A directory of its own for a test's state files, removed with what it holds.
class StateDir : public testing::Test {
  protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("qmr-sim-state.XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        // Set only once the directory exists. An empty dir_ therefore means there is nothing to
        // clean up, which TearDown relies on.
        dir_ = dir;
        g_free(dir);
    }
    void TearDown() override {
        // With an empty dir_, the paths built below would start at the root of the file system, so
        // the clean-up must stop here.
        if (dir_.empty()) {
            return;
        }
        GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr);
        // If the directory cannot be opened, name starts out null and the loop is skipped. GLib
        // leaves "." and ".." out of what it returns, so they need no test.
        for (const gchar* name = dir != nullptr ? g_dir_read_name(dir) : nullptr; name != nullptr;
             name = g_dir_read_name(dir)) {
            // remove() also takes an empty directory, which one test below creates in place of a
            // state file. The contents have to go first, because the directory itself can be
            // removed only when empty.
            std::remove((dir_ + "/" + name).c_str());
        }
        if (dir != nullptr) {
            g_dir_close(dir);
        }
        std::remove(dir_.c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The file's text, or "(none)" when it cannot be read.
    static std::string text_of(const std::string& file) {
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
            // Differs from the empty string an empty file gives, so a missing file cannot pass for
            // an empty one.
            return "(none)";
        }
        std::string text(contents, length);
        g_free(contents);
        return text;
    }
    // The names in the directory, so a temporary file left behind shows.
    std::vector<std::string> names() const {
        // The names come in the order the file system gives them. The tests here expect one name
        // or none, so no sorting is needed.
        std::vector<std::string> out;
        GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr);
        for (const gchar* name = dir != nullptr ? g_dir_read_name(dir) : nullptr; name != nullptr;
             name = g_dir_read_name(dir)) {
            out.emplace_back(name);
        }
        if (dir != nullptr) {
            g_dir_close(dir);
        }
        return out;
    }
    static void write(const std::string& file, const std::string& text) {
        // GLib writes the text to a temporary file and renames it into place, so the directory
        // ends up holding the named file and nothing else, as the later checks of names() require.
        ASSERT_TRUE(g_file_set_contents(file.c_str(), text.c_str(),
                                        static_cast<gssize>(text.size()), nullptr));
    }

  private:
    std::string dir_;
};

// Runs the simulator with `labeler` and usb_probe with `probe_args` under it.
SimRun run_probe_with(const std::string& labeler, const std::vector<std::string>& probe_args) {
    // Trace is switched on so that standard error also tells what the device held at the end of
    // the run.
    std::vector<std::string> words{"--labeler", labeler, "--trace", "--", USB_PROBE_PATH};
    words.insert(words.end(), probe_args.begin(), probe_args.end());
    return run_sim(words);
}

// Two runs against one printer: the first sets 80 mm with the tool, the second finds the
// printer still holding it although its description starts it at 56 mm.
TEST_F(StateDir, TheWidthSetInOneRunIsHeldInTheNext) {
    const std::string state = path("prt.width");
    const std::string labeler = "prt,width=56,state=" + state;
    // The tool's --head 1 selects the 80 mm head, seen in the trace as the code 31 the printer
    // answers afterwards.
    const SimRun first =
        run_sim({"--labeler", labeler, "--trace", "--", QMR_LABELER_PATH, "--head", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.err, HasSubstr("bulk-in ep 0x82 [3] 12 01 31 -> ok"));
    EXPECT_EQ(text_of(state), "width=80\n");
    EXPECT_THAT(names(), ElementsAre("prt.width"));

    // The description is the same as before and still says 56 mm. An answer of 30 would mean the
    // printer had started from it; 31 shows that the state file came first.
    const SimRun second = run_probe_with(labeler, kReadPrtWidth);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(lines(second.out), prt_width_lines("31"));
    EXPECT_THAT(second.err, HasSubstr("at the end: head width 80 mm\n"));
    EXPECT_EQ(text_of(state), "width=80\n");
    EXPECT_THAT(names(), ElementsAre("prt.width"));
}

struct StateCase {
    const char* name;
    std::optional<std::string> before;  // the file's text before the run; none: no file
    const char* width;                  // the description's width
    const char* code_read;              // the width code the printer answers
    const char* after;                  // the file's text after the run
};

// StateDir is already a test fixture, so the parameter comes from the interface class alone.
// TestWithParam would bring in the fixture base a second time.
class StateFiles : public StateDir, public testing::WithParamInterface<StateCase> {};

TEST_P(StateFiles, AreReadAtTheStartAndWrittenAtTheEnd) {
    const std::string state = path("width");
    // With no text given, the file is not created, and the run has to cope with its absence and
    // write it at the end.
    if (const std::optional<std::string>& before = GetParam().before) {
        write(state, *before);
    }
    const SimRun run = run_probe_with(
        std::string("prt,width=") + GetParam().width + ",state=" + state, kReadPrtWidth);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out), prt_width_lines(GetParam().code_read));
    EXPECT_EQ(text_of(state), GetParam().after);
    // A single name means that writing the state left no temporary file beside it.
    EXPECT_THAT(names(), ElementsAre("width"));
}

// The third row is the telling one: the file says 56 and the description 80, the printer answers
// 30, and the file keeps 56. In the first two rows there is no file, so the description's width is
// used and then saved.
const StateCase kStateCases[] = {
    StateCase{"NoFileYetTakesTheDescriptionsWidth", std::nullopt, "80", "31", "width=80\n"},
    StateCase{"NoFileYetAt56", std::nullopt, "56", "30", "width=56\n"},
    StateCase{"FileOverridesTheDescription", "width=56\n", "80", "30", "width=56\n"},
    StateCase{"FileAgreeingWithTheDescription", "width=80\n", "80", "31", "width=80\n"}};

INSTANTIATE_TEST_SUITE_P(Cases, StateFiles, testing::ValuesIn(kStateCases), CaseName());

class MalformedStateFiles : public StateDir, public testing::WithParamInterface<const char*> {};

// Refused before the command runs, naming the file, which stays as it was.
TEST_P(MalformedStateFiles, AreRefusedAndLeftAlone) {
    const std::string state = path("width");
    write(state, GetParam());
    // Listing succeeds on any bus, so a status of 2 with nothing on standard output comes from the
    // simulator refusing the file before it started the probe.
    const SimRun run = run_probe_with("prt,width=56,state=" + state, {"list"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("state file " + state +
                                   " does not hold one line width=56 or width=80\n"));
    EXPECT_EQ(text_of(state), GetParam());
}

// In order: an empty file, a missing line end, two lines, a width that is no head width, a code in
// place of millimetres, a capital letter, a leading space and an extra empty line. The text has to
// match byte for byte, with nothing trimmed.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedStateFiles,
                         testing::Values("", "width=80", "width=80\nwidth=56\n", "width=60\n",
                                         "width=1\n", "Width=80\n", " width=80\n", "width=80\n\n"));

TEST_F(StateDir, AStateFileThatCannotBeReadIsRefused) {
    const std::string state = path("width");
    // A directory under the file's name exists but cannot be read as a file. Unlike taking away
    // permissions, this works for the superuser too.
    ASSERT_EQ(g_mkdir(state.c_str(), 0700), 0);
    const SimRun run = run_probe_with("prt,state=" + state, {"list"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    // The message is checked up to the colon. What follows is the system's own wording of the
    // reason.
    EXPECT_THAT(run.err, HasSubstr("cannot read state file " + state + ": "));
}

// A width code the file has no line for (sent by a client in the setting mode) is not written
// over the last good one, and the run fails although its command succeeded.
TEST_F(StateDir, AWidthTheFileCannotKeepFailsTheRun) {
    const std::string state = path("width");
    write(state, "width=80\n");
    const SimRun run =
        run_probe_with("prt,state=" + state, {kPrt, "claim", "write", "1d 28 45 03 00 01 49 4e",
                                              "read", "64", "write", "1d 28 45 03 00 11 01 35"});
    // Status 1 and not 2: the command did run, as its output shows, and the failure came when the
    // state was to be saved. Status 2 is kept for descriptions and files refused beforehand.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(lines(run.out),
                ElementsAre("opened", "claim ok", "write ok 8", "read ok [1] 31", "write ok 8"));
    // The last byte written, 35, is the character '5', so the printer holds code 5, while the file
    // has lines for codes 0 and 1 alone, that is 56 and 80 mm.
    EXPECT_THAT(run.err, HasSubstr("at the end: head width code 5\n"));
    EXPECT_THAT(run.err, HasSubstr("the PRT printer holds width code 5, which state file " + state +
                                   " cannot keep; it was left as it was\n"));
    EXPECT_EQ(text_of(state), "width=80\n");
}

TEST_F(StateDir, TwoLabelersCannotShareAStateFile) {
    const std::string state = path("width");
    // The serial numbers differ, so the shared path is the one thing the two descriptions clash
    // over.
    const SimRun run = run_sim({"--labeler", "prt,serial=A,state=" + state, "--labeler",
                                "prt,serial=B,state=" + state, "--", USB_PROBE_PATH, "list"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("two labelers cannot share state file " + state + "\n"));
    // The refusal comes before any state is saved, so the file has not even been created.
    EXPECT_THAT(names(), testing::IsEmpty());
}

}  // namespace
