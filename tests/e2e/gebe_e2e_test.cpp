// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool against an emulated GeBE printer, reached through the vendor-library stand-in.
#include <gtest/gtest.h>

#include <functional>

#include "tool_run.h"

namespace {

using namespace e2e;

// Runs the tool with the ids 19db:4fdd against an emulated USB bus and checks exit status, exact
// standard output and the USB events of the devices. The tests describe a device in a DeviceSpec,
// add it to an Emulator, call run_tool with arguments from gebe_args and read the events back by
// device index. One table drives operations on a present printer, with or without write faults;
// another drives buses where no such printer is attached. A bound kernel driver and the reset have
// tests of their own.
const std::vector<std::string> kGebeIds{"--vendor", "19db", "--device", "4fdd"};
const std::string kUnknownVendor = "\tUnknown vendor id <19db>.\n\n";

// The ids come first and the operation follows, so {"--label"} becomes --vendor 19db --device 4fdd
// --label. It works on a copy, so kGebeIds stays the same for the next test.
std::vector<std::string> gebe_args(std::vector<std::string> operation) {
    std::vector<std::string> args = kGebeIds;
    args.insert(args.end(), operation.begin(), operation.end());
    return args;
}

// The stand-in reads string descriptors while listing; nothing else may reach the control pipe.
void expect_only_descriptor_requests(const std::vector<Event>& events) {
    for (const Event& control : of_kind(events, EventKind::Control)) {
        // A USB setup packet has 8 bytes; this check guards the indexing below. ASSERT leaves this
        // helper only, and the calling test goes on.
        ASSERT_EQ(control.setup.size(), 8U);
        // 0x80 is a standard request to the device with data coming back, and 0x06 is
        // GET_DESCRIPTOR.
        EXPECT_EQ(control.setup[0], 0x80) << trace(events);
        EXPECT_EQ(control.setup[1], 0x06) << trace(events);
    }
}

struct GebeCase {
    std::string name;
    // Changes the spec before the device is added. It must hold a callable, because calling an
    // empty std::function throws; rows without a fault use plain.
    std::function<void(DeviceSpec&)> setup;
    std::vector<std::string> operation;
    std::string out;  // after the found line and the unknown-vendor notice
    // The bytes of the single bulk OUT transfer expected, also when that transfer is made to fail.
    Bytes sent;
};

class GebeOperation : public testing::TestWithParam<GebeCase> {};

TEST_P(GebeOperation, SendsOnlyTheOperationsBytesAndNeverReads) {
    const GebeCase& c = GetParam();
    Emulator emulator;
    DeviceSpec gebe = gebe_printer();
    c.setup(gebe);
    const int device = emulator.add_device(gebe);
    const ToolRun run = run_tool(emulator, gebe_args(c.operation));
    // The status is 0 for the failing rows too; a failed write shows in the text alone.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("19db:4fdd") + kUnknownVendor + c.out + "\n");
    EXPECT_TRUE(run.log.empty());
    const std::vector<Event> events = emulator.events(device);
    // Comparing with a list of one transfer also catches a write that is split, repeated or
    // followed by another.
    EXPECT_EQ(bulk_out(events), std::vector<Bytes>{c.sent}) << trace(events);
    for (const Event& write : of_kind(events, EventKind::BulkOut)) {
        EXPECT_EQ(write.endpoint, 0x01);
    }
    EXPECT_TRUE(of_kind(events, EventKind::BulkIn).empty()) << trace(events);
    expect_only_descriptor_requests(events);
}

void plain(DeviceSpec&) {}

void first_write_stalls(DeviceSpec& gebe) {
    // Key 1 is the first bulk OUT transfer, which here is the one carrying the operation's bytes.
    gebe.out_faults[1] = OutFault::Stall;
}

const GebeCase kGebeOperationCases[] = {
    GebeCase{"Label", plain, {"--label"}, "", {0x1D, 0x54}},
    GebeCase{"Write",
             plain,
             {"--write", "1b 40 0a"},
             "Writing data to device...\n\tData <1b 40 0a> written.\n",
             {0x1B, 0x40, 0x0A}},
    GebeCase{"WriteFailsAtThePrinter",
             first_write_stalls,
             {"--write", "1b 40 0a"},
             "Writing data to device...\n**USB write failed!\tData <1b 40 0a> written.\n",
             {0x1B, 0x40, 0x0A}},
    GebeCase{"ShortWriteFails",
             [](DeviceSpec& gebe) { gebe.out_faults[1] = OutFault::ShortWrite; },
             {"--write", "1b 40 0a"},
             "Writing data to device...\n**USB write failed!\tData <1b 40 0a> written.\n",
             {0x1B, 0x40, 0x0A}},
    GebeCase{"FeedFailsAtThePrinter",
             first_write_stalls,
             {"--label"},
             "**USB write failed!",
             {0x1D, 0x54}}};

INSTANTIATE_TEST_SUITE_P(Cases, GebeOperation, testing::ValuesIn(kGebeOperationCases),
                         [](const testing::TestParamInfo<GebeCase>& param) {
                             // GoogleTest needs these names to be unique within the suite and made
                             // of letters, digits and underscores.
                             return param.param.name;
                         });

TEST(GebeOpening, DetachesABoundKernelDriverAndFeeds) {
    Emulator emulator;
    DeviceSpec gebe = gebe_printer();
    gebe.kernel_driver_bound = true;
    const int device = emulator.add_device(gebe);
    const ToolRun run = run_tool(emulator, gebe_args({"--label"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("19db:4fdd") + kUnknownVendor + "\n");
    const std::vector<Event> events = emulator.events(device);
    EXPECT_EQ(bulk_out(events), std::vector<Bytes>{Bytes({0x1D, 0x54})}) << trace(events);
    ASSERT_EQ(of_kind(events, EventKind::DetachKernelDriver).size(), 1U) << trace(events);
    const std::vector<Event> claims = of_kind(events, EventKind::Claim);
    // A claim that failed and was tried again after the detach would count as two.
    ASSERT_EQ(claims.size(), 1U) << trace(events);
    EXPECT_EQ(claims[0].status, 0);
}

TEST(GebeReset, SendsNothingButStillPausesAndEndsWith255) {
    Emulator emulator;
    const int device = emulator.add_device(gebe_printer());
    const ToolRun run = run_tool(emulator, gebe_args({"--reset"}));
    EXPECT_EQ(run.status, 255);
    // The unknown-vendor notice that the other operations print is not expected here.
    EXPECT_EQ(run.out, found("19db:4fdd") + "Trying reset device...\n\tReset done!\n");
    const std::vector<Event> events = emulator.events(device);
    EXPECT_TRUE(bulk_out(events).empty()) << trace(events);
    expect_only_descriptor_requests(events);
    // The printer is given back only after the pause that follows the (empty) reset.
    const std::vector<Event> claims = of_kind(events, EventKind::Claim);
    const std::vector<Event> releases = of_kind(events, EventKind::Release);
    ASSERT_EQ(claims.size(), 1U) << trace(events);
    ASSERT_EQ(releases.size(), 1U) << trace(events);
    // Times are in microseconds: a claim completed at 100000 needs a release submitted at 2100000
    // or later.
    EXPECT_GE(releases[0].submitted_us - claims[0].completed_us, 2'000'000) << trace(events);
}

struct AbsentCase {
    std::string name;
    std::vector<DeviceSpec> devices;
};

class GebeAbsent : public testing::TestWithParam<AbsentCase> {};

TEST_P(GebeAbsent, IsNotFoundAndNothingIsSent) {
    Emulator emulator;
    for (const DeviceSpec& spec : GetParam().devices) {
        emulator.add_device(spec);
    }
    const ToolRun run = run_tool(emulator, gebe_args({"--label"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nDevice not found at 19db:4fdd.\n");
    // Devices are indexed from zero in the order they were added. EmptyBus skips the loop and
    // rests on the status and text above.
    for (std::size_t i = 0; i < GetParam().devices.size(); ++i) {
        EXPECT_TRUE(bulk_out(emulator.events(static_cast<int>(i))).empty());
    }
}

// A printer-class device with other ids is listed by the library but is no GeBE printer.
DeviceSpec other_printer() {
    DeviceSpec prt = prt_printer();
    // 7 is the USB class code for printers; the vendor and product ids stay those of
    // prt_printer().
    prt.interface_class = 7;
    return prt;
}

const AbsentCase kGebeAbsentCases[] = {AbsentCase{"EmptyBus", {}},
                                       AbsentCase{"OnlyLabelers", {aps_mechanism(), prt_printer()}},
                                       AbsentCase{"AnotherPrinter", {other_printer()}}};

INSTANTIATE_TEST_SUITE_P(Cases, GebeAbsent, testing::ValuesIn(kGebeAbsentCases),
                         [](const testing::TestParamInfo<AbsentCase>& param) {
                             return param.param.name;
                         });

}  // namespace
