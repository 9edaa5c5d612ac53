// SPDX-License-Identifier: LGPL-2.1-or-later
// The port layer's calls against emulated devices, through a small client program.
#include <cerrno>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

// Checks the port layer by running the client program in an emulator and comparing its whole
// output with the expected text. A test describes its device first, adds it to the emulator, then
// runs the client with the vendor and product identifiers followed by the steps. Where the text
// cannot show how the transfers went, the test keeps the number returned by add_device and reads
// that device's recorded events after the run. A non-zero exit status is reported with the
// client's error output, but the printed text is still returned for comparison.
std::string run_client(const Emulator& emulator, const std::vector<std::string>& args) {
    std::vector<std::string> argv{PORT_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const qmr::emu::RunResult result = qmr::emu::run_command(emulator, argv);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

// Builds the text in the client's own byte format, with a space before each value, so it can be
// appended directly after "data" or after other bytes.
std::string zeros(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += " 00";
    }
    return text;
}

// The message gives the product identifier in decimal: 0x0011 appears as 17.
TEST(PortOpen, AnAbsentDeviceGivesTheNotFoundRecord) {
    Emulator emulator;
    EXPECT_EQ(run_client(emulator, {"0x1ad4", "0x0011"}),
              "open null domain 1009 code 5007 message Device with id='17' not found\n");
}

// The sign differs between the two places: the error record carries 6, while the message keeps
// libusb's own -6.
TEST(PortOpen, ARefusedClaimGivesTheLibusbErrorMadePositive) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    aps.claim_busy = true;
    emulator.add_device(aps);
    EXPECT_EQ(run_client(emulator, {"0x1ad4", "0x0011"}),
              "open null domain 1009 code 6 message OPEN. 'libusb_claim_interface' error: [-6]\n");
}

// Nothing is attached here, yet no error record comes back, unlike for the absent device above.
// Callers therefore cannot rely on the record being set when the handle is null.
TEST(PortOpen, TheVendorLibraryPrinterGivesNullWithoutARecord) {
    Emulator emulator;
    EXPECT_EQ(run_client(emulator, {"0x19db", "0x4fdd"}), "open null no error\n");
}

// 0x11ad4 and 0x10011 lose their upper bits and become 1ad4 and 0011, which is the attached
// device.
TEST(PortOpen, IdentifiersAreCutToSixteenBitsForTheLookup) {
    Emulator emulator;
    emulator.add_device(aps_mechanism());
    EXPECT_EQ(run_client(emulator, {"0x11ad4", "0x10011"}), "open ok\n");
}

struct StepCase {
    std::string name;
    DeviceSpec device;
    // The first two entries are the vendor and product identifiers; the real steps start at the
    // third.
    std::vector<std::string> steps;
    std::string out;  // after "open ok\n"
};

// The reply is tied to the byte 01, so a case has to send "write=01" before its read can find
// these pieces.
DeviceSpec answering(const std::vector<Piece>& pieces) {
    DeviceSpec aps = aps_mechanism();
    aps.replies = {Reply{{0x01}, pieces}};
    return aps;
}

// The cases that use this do a single write, and that write is the one that meets the fault.
DeviceSpec with_fault(OutFault fault) {
    DeviceSpec aps = aps_mechanism();
    aps.out_faults[1] = fault;
    return aps;
}

DeviceSpec with_control(const qmr::emu::Bytes& answers, bool stall) {
    DeviceSpec aps = aps_mechanism();
    aps.control_in_answers = answers;
    aps.control_stall = stall;
    return aps;
}

DeviceSpec unplugging_at_first_read() {
    DeviceSpec aps = aps_mechanism();
    aps.unplug_at_in_transfer = 1;
    return aps;
}

class PortSteps : public testing::TestWithParam<StepCase> {};

TEST_P(PortSteps, GiveTheirStatusCodes) {
    Emulator emulator;
    emulator.add_device(GetParam().device);
    EXPECT_EQ(run_client(emulator, GetParam().steps), "open ok\n" + GetParam().out);
}

// The zero counts include the client's 8 spare bytes. For two gathered pieces, 10 + 6 = 16 bytes
// arrive in a buffer of 64 + 8 = 72, which leaves 56 zeros; a piece of 20 bytes read with size 8
// stops at 8 and leaves the 8 spare ones. A gathering read joins pieces, whereas a single read
// ends with the first, even if it is shorter than the size asked for. Plain reads print count -1
// because the client has no count for them.
const StepCase kPortStepsCases[] = {
    StepCase{"TwoPiecesGathered",
             answering({Piece{Bytes(10, 0xA1)}, Piece{Bytes(6, 0xB2)}}),
             {"0x1ad4", "0x11", "rt=5000", "write=01", "readnew=64"},
             "rt 0\nwrite 0\nreadnew 0 count 16 data" +
                 std::string(" a1 a1 a1 a1 a1 a1 a1 a1 a1 a1 b2 b2 b2 b2 b2 b2") + zeros(56) +
                 "\n"},
    StepCase{"SilenceWithoutReadTimeoutFails",
             aps_mechanism(),
             {"0x1ad4", "0x11", "rt=0", "readnew=4"},
             "rt 0\nreadnew -16 count 0 data" + zeros(12) + "\n"},
    StepCase{"NeverPastTheBuffer",
             answering({Piece{Bytes(20, 0x5A)}}),
             {"0x1ad4", "0x11", "rt=5000", "write=01", "readnew=8"},
             "rt 0\nwrite 0\nreadnew 0 count 8 data 5a 5a 5a 5a 5a 5a 5a 5a" + zeros(8) + "\n"},
    StepCase{"SingleReadTimesOut",
             aps_mechanism(),
             {"0x1ad4", "0x11", "rt=150", "read=4"},
             "rt 0\nread -17 count -1 data" + zeros(12) + "\n"},
    StepCase{"SingleReadTakesOnePiece",
             answering({Piece{{0x31, 0x32}}, Piece{{0x33}}}),
             {"0x1ad4", "0x11", "rt=500", "write=01", "read=4"},
             "rt 0\nwrite 0\nread 0 count -1 data 31 32 00 00 00 00 00 00 00 00 00 00\n"},
    StepCase{"ShortWrite",
             with_fault(OutFault::ShortWrite),
             {"0x1ad4", "0x11", "write=1d54"},
             "write -14\n"},
    StepCase{"WriteTimesOut",
             with_fault(OutFault::Timeout),
             {"0x1ad4", "0x11", "wt=200", "write=1d54"},
             "wt 0\nwrite -15\n"},
    StepCase{"WriteStalls",
             with_fault(OutFault::Stall),
             {"0x1ad4", "0x11", "write=1d54"},
             "write -14\n"},
    StepCase{"ShortControlInSucceeds",
             with_control({0x42}, false),
             {"0x1ad4", "0x11", "control=c1,01,0,0,4"},
             "control 0 data 42 ee ee ee\n"},
    StepCase{"ControlStallIsAnIoError",
             with_control({0x42}, true),
             {"0x1ad4", "0x11", "control=41,02,0,0,0"},
             "control -2 data\n"},
    StepCase{"CloseAfterUnplugIsAnIoError",
             unplugging_at_first_read(),
             {"0x1ad4", "0x11", "rt=5000", "readnew=4", "close"},
             "rt 0\nreadnew -16 count 0 data" + zeros(12) + "\nclose -2\n"}};

INSTANTIATE_TEST_SUITE_P(Cases, PortSteps, testing::ValuesIn(kPortStepsCases),
                         [](const testing::TestParamInfo<StepCase>& param) {
                             // GoogleTest appends this to the test name, so case names must be
                             // unique and must not contain spaces or punctuation.
                             return param.param.name;
                         });

// The calls report success with size 0, so the text alone would not reveal a needless empty
// transfer; the event list does. The 8 zeros printed are the client's spare bytes.
TEST(PortTransfers, NothingToMoveMakesNoTransfer) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    EXPECT_EQ(run_client(emulator, {"0x1ad4", "0x11", "write=", "read=0", "readnew=0"}),
              "open ok\nwrite 0\nread 0 count -1 data" + zeros(8) + "\nreadnew 0 count 0 data" +
                  zeros(8) + "\n");
    const std::vector<Event> events = emulator.events(device);
    EXPECT_TRUE(of_kind(events, EventKind::BulkOut).empty());
    EXPECT_TRUE(of_kind(events, EventKind::BulkIn).empty());
}

// With a read time-out of 5000 set, silence counts as success with 0 bytes, in contrast to the -16
// that the same silence gives when the time-out is 0.
TEST(PortTransfers, ASilentDeviceGetsExactlyTwo100msReads) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    EXPECT_EQ(run_client(emulator, {"0x1ad4", "0x11", "rt=5000", "readnew=64"}),
              "open ok\nrt 0\nreadnew 0 count 0 data" + zeros(72) + "\n");
    const std::vector<Event> events = emulator.events(device);
    ASSERT_EQ(of_kind(events, EventKind::BulkIn).size(), 2U);
    // Walks the full event list, not the filtered one, because least_wait_us takes a position in
    // the list it is given.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == EventKind::BulkIn) {
            EXPECT_GE(least_wait_us(events, i), 100'000) << trace(events);
            EXPECT_EQ(events[i].status, -ENOENT);  // the client's time-out ended it
            EXPECT_TRUE(events[i].data.empty());
        }
    }
}

TEST(PortTransfers, FlushDrainsWhileTheDeviceKeepsSending) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    aps.endless_input_byte = 0x55;
    // Many more reads than a fixed small number of attempts would cover, so a flush that gave up
    // early would fail the count below.
    aps.endless_input_reads = 300;
    const int device = emulator.add_device(aps);
    EXPECT_EQ(run_client(emulator, {"0x1ad4", "0x11", "flush"}), "open ok\nflush 0\n");
    const std::vector<Event> reads = of_kind(emulator.events(device), EventKind::BulkIn);
    // The flush went on for as long as the device kept sending, and one silent read more.
    ASSERT_EQ(reads.size(), 301U);
    // Stops one short of the end: the last read is the silent one and is checked separately.
    for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
        EXPECT_EQ(reads[i].data, Bytes{0x55});
    }
    EXPECT_TRUE(reads.back().data.empty());
    EXPECT_EQ(reads.back().status, -ENOENT);
}

}  // namespace
