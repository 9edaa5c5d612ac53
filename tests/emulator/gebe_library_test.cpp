// SPDX-License-Identifier: LGPL-2.1-or-later
// The vendor-library stand-in against emulated printers, through a small client (gebe_probe).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <sstream>

#include "device_record.h"
#include "labeler_emulator.h"

namespace {

using namespace qmr::test;
using testing::ElementsAre;

// One finished probe run, split by stream: `out` is its standard output line by line, while
// `opened` is picked out of standard error.
struct Probed {
    std::vector<std::string> out;
    std::vector<std::string> opened;  // "vvvv:pppp" of each device the stand-in opened, in order
};

// The actions are carried out in order within one run of the probe, so a "list" at the front
// serves the "open" after it. A non-zero exit status is only a non-fatal failure here: the caller
// still gets whatever was printed, which may be too little, hence the size checks before indexing
// in several tests.
Probed probe(const Emulator& emulator, std::vector<std::string> args) {
    args.insert(args.begin(), GEBE_PROBE_PATH);
    const RunResult result = qmr::emu::run_command(emulator, args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    Probed probed{lines(result.out), {}};
    const std::string tag = "gebe_probe: opened ";
    for (const std::string& line : lines(result.err)) {
        // Searching backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test. "gebe_probe: opened 19db:4fdd" leaves "19db:4fdd"; other messages on
        // standard error are skipped.
        if (line.rfind(tag, 0) == 0) {
            probed.opened.push_back(line.substr(tag.size()));
        }
    }
    return probed;
}

std::vector<std::string> run(const Emulator& emulator, std::vector<std::string> args) {
    return probe(emulator, std::move(args)).out;
}

// For the probe's -during-read actions: the go-ahead goes once `device` has seen a bulk IN.
std::vector<std::string> run_with_read_in_flight(const Emulator& emulator, int device,
                                                 std::vector<std::string> args) {
    args.insert(args.begin(), GEBE_PROBE_PATH);
    // The condition is met by the first bulk IN logged for the device, whichever action caused it.
    // An action list with an earlier read would get its go-ahead too soon, so the read under test
    // has to be the first one.
    const RunResult result = qmr::emu::run_command_when(emulator, args, "go\n", [&] {
        return !of_kind(emulator.events(device), EventKind::BulkIn).empty();
    });
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return lines(result.out);
}

// A printer-class device that is not a GeBE printer: the PRT printer with a printer interface.
DeviceSpec other_printer() {
    DeviceSpec spec = prt_printer();
    // 7 is the USB printer class. The ids stay those of prt_printer(), so a listing that went by
    // the interface class alone would wrongly include this device.
    spec.interface_class = 7;
    return spec;
}

DeviceSpec gebe_without_product_string() {
    DeviceSpec spec = gebe_printer();
    // The ids and the serial number stay, so the device still counts as the maker's printer and
    // only its name has to come from elsewhere.
    spec.product.clear();
    return spec;
}

DeviceSpec gebe_with_vendor_interface() {
    DeviceSpec spec = gebe_printer();
    // 0xFF is the USB vendor-specific class. Vendor and product ids are untouched, so nothing but
    // a check of the interface class can keep this device out of a listing.
    spec.interface_class = 0xFF;
    return spec;
}

// Another product of the printer maker, with a printer interface too.
DeviceSpec other_product_of_the_maker() {
    DeviceSpec spec = gebe_printer();
    // 4fdd becomes 4fde, with the same vendor id and interface class: only comparing the product
    // id tells the two apart.
    ++spec.product_id;
    return spec;
}

// ---- listing ----

struct ListCase {
    // Goes into the test's name through the generator below, and GoogleTest wants such names
    // unique and made of letters, digits and underscores.
    const char* name;
    std::vector<DeviceSpec> devices;
    std::vector<std::string> records;  // "slot N " left out: libusb's order is its own
};

class Listing : public testing::TestWithParam<ListCase> {};

// The names and serial numbers come from what the kernel read into sysfs, so a listing opens no
// device and sends none a request: not the printers listed, and above all no other device.
TEST_P(Listing, ShowsTheMakersPrintersInSlotsFromZeroOpeningNothing) {
    Emulator emulator;
    for (const DeviceSpec& spec : GetParam().devices) {
        emulator.add_device(spec);
    }
    const Probed probed = probe(emulator, {"list"});
    const std::vector<std::string>& out = probed.out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "list ok");
    std::vector<std::string> records;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const std::string slot = "slot " + std::to_string(i - 1) + " ";
        // This has to be an ASSERT: with a shorter line that lacks the prefix, the substr() below
        // would throw.
        ASSERT_EQ(out[i].rfind(slot, 0), 0U) << out[i];
        records.push_back(out[i].substr(slot.size()));
    }
    std::vector<std::string> expected = GetParam().records;
    // Both sides are sorted because the order on the bus is not fixed. Duplicates survive sorting,
    // so a printer listed twice still fails the comparison.
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected);
    EXPECT_THAT(probed.opened, testing::IsEmpty());
    // Takes the emulator's device numbers to run from 0 in the order of the add_device() calls
    // above, which lets the index into `devices` serve as the number.
    for (int i = 0; i < static_cast<int>(GetParam().devices.size()); ++i) {
        const std::vector<Event> events = emulator.events(i);
        EXPECT_TRUE(events.empty()) << "device " << i << ": " << trace(events);
    }
}

// Most devices here miss one condition of the match: vendor id, product id or interface class. The
// expected records hold just the printers that meet them all, with no regard to their order in
// `devices`.
const ListCase kListingCases[] = {
    ListCase{"EmptyBus", {}, {}},
    ListCase{"VendorClassDevicesAreNoPrinters", {aps_mechanism(), prt_printer()}, {}},
    // A labeler of another maker with a printer-class interface is not the maker's printer.
    ListCase{"OtherPrinterClassLabelerLeftAlone",
             {other_printer(), gebe_printer()},
             {"19db:4fdd name 'GeBE USB Printer' serial 'GB2024-0042'"}},
    ListCase{"GebeAmongOthers",
             {aps_mechanism(), gebe_printer(), other_printer()},
             {"19db:4fdd name 'GeBE USB Printer' serial 'GB2024-0042'"}},
    ListCase{"OtherProductOfTheMaker", {other_product_of_the_maker()}, {}},
    ListCase{"MakersIdsWithoutPrinterInterface", {gebe_with_vendor_interface()}, {}},
    ListCase{"NoSerialNumber", {gebe_printer("")}, {"19db:4fdd name 'GeBE USB Printer' serial ''"}},
    // No product string: the ids stand for the name.
    ListCase{"NoProductString",
             {gebe_without_product_string()},
             {"19db:4fdd name '19db:4fdd' serial 'GB2024-0042'"}}};

INSTANTIATE_TEST_SUITE_P(Cases, Listing, testing::ValuesIn(kListingCases),
                         [](const testing::TestParamInfo<ListCase>& param) {
                             return param.param.name;
                         });

// A plain TEST in a suite with the fixture's name does not clash with it: the parameterised tests
// are registered as "Cases/Listing", these as "Listing".
TEST(Listing, FillsTenRecordsAtMost) {
    Emulator emulator;
    for (int i = 0; i < 12; ++i) {
        emulator.add_device(gebe_printer("GB-" + std::to_string(i)));
    }
    const std::vector<std::string> out = run(emulator, {"list"});
    // Twelve printers are attached, but one status line and ten records make 11 lines, the last
    // being slot 9 at index 10. Which two printers are left out depends on the bus order, so no
    // serial number is compared.
    ASSERT_EQ(out.size(), 11U);
    EXPECT_EQ(out[0], "list ok");
    EXPECT_EQ(out[10].rfind("slot 9 19db:4fdd", 0), 0U) << out[10];
}

// ---- opening ----

struct OpenCase {
    const char* name;
    std::vector<std::string> actions;
    // The last line printed. "open ok" also tells the test to expect one claim and one opened
    // device; with another result it expects none of either.
    std::string result;
};

class Opening : public testing::TestWithParam<OpenCase> {};

TEST_P(Opening, NeedsTheSlotOfTheLastListingToStillMatch) {
    Emulator emulator;
    const int device = emulator.add_device(gebe_printer());
    const Probed probed = probe(emulator, GetParam().actions);
    ASSERT_FALSE(probed.out.empty());
    EXPECT_EQ(probed.out.back(), GetParam().result);
    const bool opens = GetParam().result == "open ok";
    // A refused open must be refused before the device is touched: neither a claim at the printer
    // nor an open reported by the probe is allowed.
    const auto claims = of_kind(emulator.events(device), EventKind::Claim);
    EXPECT_EQ(claims.size(), opens ? 1U : 0U);
    EXPECT_EQ(probed.opened.size(), opens ? 1U : 0U);
}

// The attached printer is slot 0, 19db:4fdd, GB2024-0042. Each failing case changes a single thing
// from "Matching": the serial number, the product id, the slot, or the listing beforehand.
// "NoListingYet" passes the very arguments that succeed after a "list", so the slots must come
// from a listing made in the same run.
const OpenCase kOpeningCases[] = {
    OpenCase{"Matching", {"list", "open", "0", "19db:4fdd", "GB2024-0042"}, "open ok"},
    OpenCase{"OtherSerial", {"list", "open", "0", "19db:4fdd", "GB2024-0043"}, "open failed"},
    OpenCase{"OtherProduct", {"list", "open", "0", "19db:4fde", "GB2024-0042"}, "open failed"},
    OpenCase{
        "SlotPastTheListing", {"list", "open", "1", "19db:4fdd", "GB2024-0042"}, "open failed"},
    OpenCase{"NoListingYet", {"open", "0", "19db:4fdd", "GB2024-0042"}, "open failed"}};

INSTANTIATE_TEST_SUITE_P(Cases, Opening, testing::ValuesIn(kOpeningCases),
                         [](const testing::TestParamInfo<OpenCase>& param) {
                             return param.param.name;
                         });

TEST(Opening, DetachesABoundKernelDriverBeforeClaiming) {
    Emulator emulator;
    DeviceSpec spec = gebe_printer();
    // Stands for a printer that a kernel driver already holds, where the interface cannot be
    // claimed until that driver is detached.
    spec.kernel_driver_bound = true;
    const int device = emulator.add_device(spec);
    EXPECT_THAT(
        run(emulator, {"list", "open-serial", "GB2024-0042", "write", "1b40"}),
        ElementsAre("list ok", "slot 0 19db:4fdd name 'GeBE USB Printer' serial 'GB2024-0042'",
                    "open ok", "write ok 2"));
    const auto events = emulator.events(device);
    const auto detaches = of_kind(events, EventKind::DetachKernelDriver);
    const auto claims = of_kind(events, EventKind::Claim);
    // One detach and one claim, checked with ASSERT since both lists are indexed below. A claim
    // tried first and repeated after the detach would show up as a second claim.
    ASSERT_EQ(detaches.size(), 1U) << trace(events);
    ASSERT_EQ(claims.size(), 1U) << trace(events);
    EXPECT_EQ(claims[0].status, 0);
    EXPECT_LT(detaches[0].submitted_us, claims[0].submitted_us);
}

TEST(Opening, OpensOnlyThePrinterOfTheSlot) {
    Emulator emulator;
    const int other = emulator.add_device(other_printer());
    const int first = emulator.add_device(gebe_printer("GB-A"));
    const int second = emulator.add_device(gebe_printer("GB-B"));
    const Probed probed = probe(emulator, {"list", "open-serial", "GB-B", "write", "02"});
    ASSERT_GE(probed.out.size(), 2U);
    // Only the last two lines are compared, because the slot lines before them depend on the bus
    // order. The ASSERT above keeps end() - 2 within the vector.
    EXPECT_THAT(std::vector<std::string>(probed.out.end() - 2, probed.out.end()),
                ElementsAre("open ok", "write ok 1"));
    // Both GeBE printers have the same ids, so this shows only that a single device was opened.
    // That it was the right one follows from the empty logs of the others and the claim on
    // `second`.
    EXPECT_THAT(probed.opened, ElementsAre("19db:4fdd"));
    for (const int untouched : {other, first}) {
        const std::vector<Event> events = emulator.events(untouched);
        EXPECT_TRUE(events.empty()) << "device " << untouched << ": " << trace(events);
    }
    EXPECT_EQ(of_kind(emulator.events(second), EventKind::Claim).size(), 1U);
}

// The printers are opened in the reverse of the order they were attached, so a handle mistaken for
// a device number would send bytes to the wrong printer. Opening makes the new handle the current
// one; "use" switches back to an earlier one.
TEST(Opening, TwoPrintersGetTheirOwnHandles) {
    Emulator emulator;
    const int first = emulator.add_device(gebe_printer("GB-A"));
    const int second = emulator.add_device(gebe_printer("GB-B"));
    const std::vector<std::string> out =
        run(emulator, {"list", "open-serial", "GB-B", "write", "02", "open-serial", "GB-A", "write",
                       "01", "use", "1", "write", "0101", "use", "2", "write", "0202"});
    // Skips "list ok" and the two slot lines, whose order may vary.
    EXPECT_THAT(
        std::vector<std::string>(out.begin() + 3, out.end()),
        ElementsAre("open ok", "write ok 1", "open ok", "write ok 1", "write ok 2", "write ok 2"));
    // The first handle is 1 and the second 2: each reaches the printer it was opened on.
    const auto written = [&](int device) {
        std::vector<Bytes> out_bytes;
        for (const Event& e : of_kind(emulator.events(device), EventKind::BulkOut)) {
            out_bytes.push_back(e.data);
        }
        return out_bytes;
    };
    // GB-B is opened first and gets handle 1: it takes 02, then 01 01 after "use 1". GB-A gets
    // handle 2: it takes 01, then 02 02 after "use 2". The contents differ between the printers,
    // so swapped handles cannot pass.
    EXPECT_THAT(written(second), ElementsAre(Bytes{0x02}, Bytes{0x01, 0x01}));
    EXPECT_THAT(written(first), ElementsAre(Bytes{0x01}, Bytes{0x02, 0x02}));
}

// ---- transfers ----

struct PipeCase {
    const char* name;
    // Endpoint addresses as in the USB descriptor, where bit 7 gives the direction: set for IN,
    // clear for OUT.
    std::uint8_t out;
    std::uint8_t in;
};

class Pipes : public testing::TestWithParam<PipeCase> {};

TEST_P(Pipes, AreTakenFromTheInterfaceDescriptor) {
    Emulator emulator;
    DeviceSpec spec = gebe_printer();
    spec.bulk_out_endpoint = GetParam().out;
    spec.bulk_in_endpoint = GetParam().in;
    const int device = emulator.add_device(spec);
    // The write comes first because its 1b 6b is what the printer answers with the byte 80; a read
    // with nothing to fetch would give "read ok [0]".
    const std::vector<std::string> out =
        run(emulator, {"list", "open-serial", "GB2024-0042", "write", "1b6b", "read", "64", "500"});
    EXPECT_THAT(std::vector<std::string>(out.begin() + 2, out.end()),
                ElementsAre("open ok", "write ok 2", "read ok [1] 80"));
    const auto events = emulator.events(device);
    const auto writes = of_kind(events, EventKind::BulkOut);
    const auto reads = of_kind(events, EventKind::BulkIn);
    ASSERT_EQ(writes.size(), 1U) << trace(events);
    ASSERT_EQ(reads.size(), 1U) << trace(events);
    EXPECT_EQ(writes[0].endpoint, GetParam().out);
    EXPECT_EQ(reads[0].endpoint, GetParam().in);
}

// In the first two cases the IN address is the OUT address plus 0x80. "Unpaired" breaks that
// pattern, 0x04 with 0x83 and not 0x84, so computing one address from the other fails there.
const PipeCase kPipesCases[] = {PipeCase{"Gebe", 0x01, 0x81}, PipeCase{"Labelers", 0x02, 0x82},
                                PipeCase{"Unpaired", 0x04, 0x83}};

INSTANTIATE_TEST_SUITE_P(Cases, Pipes, testing::ValuesIn(kPipesCases),
                         [](const testing::TestParamInfo<PipeCase>& param) {
                             return param.param.name;
                         });

struct TransferCase {
    const char* name;
    // Changes the printer's description before it is attached; the test calls it unconditionally,
    // so it must not be empty.
    std::function<void(DeviceSpec&)> setup;
    std::vector<std::string> actions;  // after opening
    std::string result;
};

class Transfers : public testing::TestWithParam<TransferCase> {};

TEST_P(Transfers, ReportSuccessAndFailureAsDocumented) {
    Emulator emulator;
    DeviceSpec spec = gebe_printer();
    GetParam().setup(spec);
    emulator.add_device(spec);
    std::vector<std::string> args{"list", "open-serial", "GB2024-0042"};
    args.insert(args.end(), GetParam().actions.begin(), GetParam().actions.end());
    const std::vector<std::string> out = run(emulator, args);
    // "list ok", one slot line, "open ok" and the result: a case must therefore hold a single
    // action that prints a single line.
    ASSERT_EQ(out.size(), 4U);
    EXPECT_EQ(out[2], "open ok");
    EXPECT_EQ(out[3], GetParam().result);
}

// For cases that need no change: calling an empty std::function would throw
// std::bad_function_call.
void none(DeviceSpec&) {}

std::function<void(DeviceSpec&)> out_fault(OutFault fault) {
    // The fault is captured by value since the returned function is stored in the case table and
    // runs long after out_fault() has returned.
    return [fault](DeviceSpec& spec) { spec.out_faults[1] = fault; };
}

void two_bytes_pending(DeviceSpec& spec) {
    // Input the printer holds from the start, so the read has bytes to return although the case
    // writes nothing.
    spec.pending_input = {{0x80, 0x81}};
}

// Two rules stand out. A failed write still reports its count, which is 0 unless some bytes went
// out. A read that merely runs out of time is a success with no data, "read ok [0]", and so
// differs from one that lost its printer, "read failed".
const TransferCase kTransfersCases[] = {
    TransferCase{"Write", none, {"write", "1b 40 0a"}, "write ok 3"},
    TransferCase{"WriteNothing", none, {"write", ""}, "write ok 0"},
    TransferCase{
        "WriteStalled", out_fault(OutFault::Stall), {"write", "1b 40 0a"}, "write failed 0"},
    TransferCase{
        "WriteTimedOut", out_fault(OutFault::Timeout), {"write", "1b 40 0a"}, "write failed 0"},
    // The printer took one byte of three: a failure that still tells how much went out.
    TransferCase{
        "WriteShort", out_fault(OutFault::ShortWrite), {"write", "1b 40 0a"}, "write failed 1"},
    TransferCase{
        "WriteUnplugged", out_fault(OutFault::Unplug), {"write", "1b 40 0a"}, "write failed 0"},
    TransferCase{"ReadNothingInTime", none, {"read", "64", "100"}, "read ok [0]"},
    TransferCase{"ReadPendingInput", two_bytes_pending, {"read", "64", "100"}, "read ok [2] 80 81"},
    TransferCase{"ReadUnplugged",
                 [](DeviceSpec& spec) { spec.unplug_at_in_transfer = 1; },
                 {"read", "64", "100"},
                 "read failed"}};

INSTANTIATE_TEST_SUITE_P(Cases, Transfers, testing::ValuesIn(kTransfersCases),
                         [](const testing::TestParamInfo<TransferCase>& param) {
                             return param.param.name;
                         });

// ---- closing and threads ----

TEST(Closing, ReleasesThePrinterAndRetiresItsHandle) {
    Emulator emulator;
    const int device = emulator.add_device(gebe_printer());
    // After the first close, the write and the second close still use the retired handle, so they
    // give "write failed 0" and "close 0". Handles 0 and 33 were never given out and also give
    // "close 0". The last open relies on the listing from the start, which must outlive the close.
    const std::vector<std::string> out =
        run(emulator,
            {"list", "open-serial", "GB2024-0042", "close", "write", "00", "close", "use", "0",
             "close", "use", "33", "close", "open-serial", "GB2024-0042", "write", "1b"});
    EXPECT_THAT(std::vector<std::string>(out.begin() + 2, out.end()),
                ElementsAre("open ok", "close 1", "write failed 0", "close 0", "close 0", "close 0",
                            "open ok", "write ok 1"));
    const auto events = emulator.events(device);
    std::vector<EventKind> claims_and_releases;
    for (const Event& e : events) {
        if (e.kind == EventKind::Claim || e.kind == EventKind::Release) {
            claims_and_releases.push_back(e.kind);
            EXPECT_EQ(e.status, 0);
        }
    }
    // The second open has no "close" action after it, yet a release is expected: it comes when the
    // probe's run ends. The two extra pairs of "use" and "close" must leave no release here.
    EXPECT_THAT(claims_and_releases, ElementsAre(EventKind::Claim, EventKind::Release,
                                                 EventKind::Claim, EventKind::Release))
        << trace(events);
    // Two writes were asked for, but the one on the closed handle must fail without reaching the
    // printer.
    EXPECT_EQ(of_kind(events, EventKind::BulkOut).size(), 1U);
}

TEST(Threads, AWriteGoesOutWhileAnotherThreadWaitsInARead) {
    Emulator emulator;
    const int device = emulator.add_device(gebe_printer());
    // Were the calls serialised, the read would time out empty before the write went out.
    const std::vector<std::string> out = run_with_read_in_flight(
        emulator, device,
        {"list", "open-serial", "GB2024-0042", "write-during-read", "1b6b", "5000"});
    // The write's line comes before the read's although the read started first. The byte 80 is the
    // answer to 1b 6b, so the waiting read received what the later write brought about.
    EXPECT_THAT(std::vector<std::string>(out.begin() + 2, out.end()),
                ElementsAre("open ok", "write ok 2", "read ok [1] 80"));
}

TEST(Threads, ClosingEndsAReadInFlightBeforeReleasing) {
    Emulator emulator;
    const int device = emulator.add_device(gebe_printer());
    // A read left to run would end in its time-out as a success with nothing read.
    const std::vector<std::string> out = run_with_read_in_flight(
        emulator, device, {"list", "open-serial", "GB2024-0042", "close-during-read", "5000"});
    EXPECT_THAT(std::vector<std::string>(out.begin() + 2, out.end()),
                ElementsAre("open ok", "close 1", "read failed"));
    const auto events = emulator.events(device);
    const auto reads = of_kind(events, EventKind::BulkIn);
    const auto releases = of_kind(events, EventKind::Release);
    ASSERT_EQ(reads.size(), 1U) << trace(events);
    ASSERT_EQ(releases.size(), 1U) << trace(events);
    // The status Linux gives a USB request that its submitter has cancelled. It tells a read ended
    // by the close from one that ran to its time-out.
    EXPECT_EQ(reads[0].status, -ENOENT);  // discarded by the client
    // The interface may be released only when no transfer on it is still running. Equal times are
    // accepted because the log counts in microseconds, which may not separate two steps in quick
    // succession.
    EXPECT_LE(reads[0].completed_us, releases[0].submitted_us) << trace(events);
}

// ---- the hand-over from libusb's callbacks ----

// gebe_probe is linked with a guard (libusb_callback_guard.cpp) that ends it at once when code of
// ours inside a transfer callback takes one of libusb's event locks or handles events: a deadlock
// from libusb 1.0.27 on, whichever release runs here. At exit it says how many callbacks it saw.
struct HandOverCase {
    const char* name;
    std::vector<std::string> actions;  // after opening
    bool read_in_flight;               // whether the probe waits for a go-ahead
    // The lines expected after "list ok" and the slot line, beginning with that of the open.
    std::vector<std::string> results;
    unsigned callbacks;  // one for each transfer the stand-in started
};

class HandOver : public testing::TestWithParam<HandOverCase> {};

// Takes the last count in the text: it finds the final tail, then the nearest tag before it. From
// "libusb callback guard: 2 transfer callbacks watched" it returns 2, as stoul() stops at the
// space. When the count is absent it records a failure and returns 0, so a case that expects
// callbacks fails on the number as well.
unsigned callbacks_watched(const std::string& err) {
    const std::string tag = "libusb callback guard: ";
    const std::string tail = " transfer callbacks watched";
    const std::size_t end = err.rfind(tail);
    // A missing tail is passed on as npos, so the single check below covers both a missing tail
    // and a missing tag.
    const std::size_t begin = end == std::string::npos ? end : err.rfind(tag, end);
    if (begin == std::string::npos) {
        ADD_FAILURE() << "the guard gave no count of callbacks on stderr:\n" << err;
        return 0;
    }
    return static_cast<unsigned>(std::stoul(err.substr(begin + tag.size())));
}

// Runs the case's actions with `probe` and checks its results; returns its standard error.
std::string hand_over(const char* probe) {
    // GetParam() is static, so this free function can read the case, but only while a
    // parameterised test over HandOverCase is running. The ThreadSanitizer fixture derives from
    // HandOver and so shares the same parameter.
    const HandOverCase& param = HandOver::GetParam();
    Emulator emulator;
    const int device = emulator.add_device(gebe_printer());
    std::vector<std::string> args{probe, "list", "open-serial", "GB2024-0042"};
    args.insert(args.end(), param.actions.begin(), param.actions.end());
    // With a read in flight the probe waits for "go" before its second action, so the go-ahead
    // must depend on the printer having seen the read. The other cases need no input.
    const RunResult result =
        param.read_in_flight
            ? qmr::emu::run_command_when(
                  emulator, args, "go\n",
                  [&] { return !of_kind(emulator.events(device), EventKind::BulkIn).empty(); })
            : qmr::emu::run_command(emulator, args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> out = lines(result.out);
    EXPECT_GE(out.size(), 2U);
    // ASSERT macros cannot be used in a function that returns a value, so a plain condition keeps
    // begin() + 2 within the vector.
    if (out.size() >= 2) {
        EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end()), param.results);
    }
    // An exact count also proves that the guard was at work: a probe that watched no callback
    // would otherwise pass without having tested anything.
    EXPECT_EQ(callbacks_watched(result.err), param.callbacks) << result.err;
    return result.err;
}

TEST_P(HandOver, TakesNoLibusbLockInsideATransferCallback) {
    hand_over(GEBE_PROBE_PATH);
}

// The callback count follows from the actions: a write and a read start two transfers, in one
// thread or in two. In "AfterACancel" there is only the read, and cancelling it must neither add a
// callback nor lose its own, hence 1.
const HandOverCase kHandOverCases[] = {
    // Each transfer's callback runs on the thread that waits for it.
    HandOverCase{"OnTheWaitingThread",
                 {"write", "1b6b", "read", "64", "500"},
                 false,
                 {"open ok", "write ok 2", "read ok [1] 80"},
                 2},
    // One thread handles the events while the other waits for its transfer's callback.
    HandOverCase{"BetweenTwoThreads",
                 {"write-during-read", "1b6b", "5000"},
                 true,
                 {"open ok", "write ok 2", "read ok [1] 80"},
                 2},
    // A transfer ended by another thread's close still completes through its callback.
    HandOverCase{"AfterACancel",
                 {"close-during-read", "5000"},
                 true,
                 {"open ok", "close 1", "read failed"},
                 1},
};

// A named function, not a lambda as in the other suites, because the ThreadSanitizer suite below
// uses it too.
std::string case_name(const testing::TestParamInfo<HandOverCase>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOver, testing::ValuesIn(kHandOverCases), case_name);

#ifdef GEBE_TSAN_PROBE_PATH
// The same under ThreadSanitizer, which makes the probe's exit status 66 on a report; named
// tsan/... as the other ThreadSanitizer tests are.
class HandOverUnderThreadSanitizer : public HandOver {};

TEST_P(HandOverUnderThreadSanitizer, IsFreeOfDataRaces) {
    // hand_over() already requires exit status 0; searching the text as well catches a report or
    // warning that left the status alone.
    EXPECT_EQ(hand_over(GEBE_TSAN_PROBE_PATH).find("ThreadSanitizer"), std::string::npos);
}

// Runs the same table again, giving names such as
// tsan/HandOverUnderThreadSanitizer.IsFreeOfDataRaces/AfterACancel. A case added to the table is
// thus run with both probes.
INSTANTIATE_TEST_SUITE_P(tsan, HandOverUnderThreadSanitizer, testing::ValuesIn(kHandOverCases),
                         case_name);
#endif

}  // namespace
