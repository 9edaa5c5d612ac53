// SPDX-License-Identifier: LGPL-2.1-or-later
// Several labelers of one kind: --serial and --port choose exactly one or refuse, and the
// devices not chosen are never opened, claimed or sent anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

// Runs the built tool against emulated buses that hold several labelers, and checks which device
// recorded traffic along with the exit status and the printed text. A selection row lists its
// devices in the order they are attached, and the index in that order links the expected device to
// emulator.events(i). The parameterized bodies build a new Emulator for each row, attach the
// devices before the tool starts, and read the recorded events once it has ended. Where a label is
// asked for, the bytes below are the proof of the choice: the chosen device must have received
// them as its last bulk transfer.
const Bytes kFeed{0x1D, 0x54};

// Looks within one line at a time, so text that runs over a line break is not found, and an empty
// log gives false. An empty text would match the first line, so callers handle an empty
// expectation before they get here.
bool mentions(const std::vector<std::string>& log, const std::string& text) {
    for (const std::string& line : log) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// One run of the tool. The position in devices decides the port and device number that the
// messages show: index 0 is at port 1-1 as device 2, index 1 at port 1-2 as device 3. That is why
// chosen = 1 goes with --port 1-2.
struct SelectCase {
    std::string name;
    std::vector<DeviceSpec> devices;
    // Selectors only: the test body appends --label itself.
    std::vector<std::string> args;
    // In the rows below, 0 goes with a chosen index and 1 with -1.
    int status;
    int chosen;       // the device that fed a label; -1 for none
    std::string out;  // standard output exactly; empty: not checked (the identity block)
    std::string err;  // a piece of one standard-error line; empty: nothing on standard error
};

// The printers differ in nothing but the serial, so a row can tell them apart only by serial or by
// port. Duplicate and empty serials are passed on unchanged, because several rows depend on them.
std::vector<DeviceSpec> prts(const std::vector<std::string>& serials) {
    std::vector<DeviceSpec> devices;
    devices.reserve(serials.size());
    for (const std::string& serial : serials) {
        devices.push_back(prt_printer("1.0.17", serial));
    }
    return devices;
}

// Only the parameterized test uses this class. Its tests are registered as SeveralLabelers/Select,
// so the plain TEST(Select, ...) cases further down form a suite of their own.
class Select : public testing::TestWithParam<SelectCase> {};

// Checks both halves of a selection: the chosen device got the feed last, and each other device
// recorded no event whatsoever. With chosen = -1 every device takes the second branch, so a
// refusal must leave the whole bus untouched.
TEST_P(Select, OpensOnlyTheChosenDevice) {
    const SelectCase& c = GetParam();
    Emulator emulator;
    for (const DeviceSpec& device : c.devices) {
        emulator.add_device(device);
    }
    // A copy, since the parameter is const. The label is what makes the chosen device visible in
    // the recorded events.
    std::vector<std::string> args = c.args;
    args.emplace_back("--label");
    const ToolRun run = run_tool(emulator, args);
    EXPECT_EQ(run.status, c.status) << run.out;
    if (!c.out.empty()) {
        EXPECT_EQ(run.out, c.out);
    }
    if (c.err.empty()) {
        // The message is evaluated only when the check fails, which means the log has a line, so
        // front() is valid here.
        EXPECT_TRUE(run.log.empty()) << run.log.front();
    } else {
        // This check can also fail on an empty log, so the message has to test for that before it
        // calls front().
        EXPECT_TRUE(mentions(run.log, c.err)) << (run.log.empty() ? "" : run.log.front());
        // Exactly one line is allowed. A second message beside the expected one would pass the
        // search above and fail here.
        EXPECT_EQ(run.log.size(), 1U);
    }
    // The size is cast to int so that i compares directly with chosen, where -1 equals no index.
    for (int i = 0; i < static_cast<int>(c.devices.size()); ++i) {
        const std::vector<Event> events = emulator.events(i);
        if (i == c.chosen) {
            // Other bulk transfers may come before the feed; only the last one is compared.
            const std::vector<Bytes> sent = bulk_out(events);
            // This must end the test and not just record a failure, because back() on an empty
            // vector is undefined.
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(), kFeed) << trace(events);
        } else {
            EXPECT_TRUE(events.empty()) << "device " << i << ": " << trace(events);
        }
    }
}

// The whole standard output when a search without --vendor finds nothing that fits. With a named
// vendor the tool prints a "Device not found at" line instead, as NamedVendorNotFound expects. It
// must stay above the table: globals in one source file are initialized in order, and the rows
// copy this string.
const std::string kNoLabeler = "\nNo labeler devices found!\n\n";

// Selectors narrow the choice together. In SerialAndPortOfTwoDevices, A1 is at port 1-1 and B2 at
// 1-2, so --serial A1 --port 1-2 fits neither and the status is 1. When a selector fits several,
// the row expects a refusal and not the first match; only a run with no selector at all may pick
// one of several, and then it must say so on standard error.
const SelectCase kSelectCases[] = {
    SelectCase{"TwoBySerial", prts({"A1", "B2"}), {"--serial", "B2"}, 0, 1, "", ""},
    SelectCase{"TwoByPort", prts({"A1", "B2"}), {"--port", "1-2"}, 0, 1, "", ""},
    SelectCase{
        "ThreeBySerialAndPort", prts({"A1", "B2", "C3"}), {"-s", "C3", "-p", "1-3"}, 0, 2, "", ""},
    SelectCase{"ThreeByShortPort", prts({"A1", "B2", "C3"}), {"-p", "1-2"}, 0, 1, "", ""},
    SelectCase{"SerialAndPortOfTwoDevices",
               prts({"A1", "B2"}),
               {"--serial", "A1", "--port", "1-2"},
               1,
               -1,
               kNoLabeler,
               "no labeler fits --serial A1 --port 1-2; attached: 2aaf:5562 at port 1-1"},
    SelectCase{"SameSerialRefused",
               prts({"SAME", "SAME"}),
               {"--serial", "SAME"},
               1,
               -1,
               "",
               "--serial SAME fits 2 attached labelers, none was opened: 2aaf:5562 at port "
               "1-1 (bus 1, device 2, serial SAME); 2aaf:5562 at port 1-2 (bus 1, device 3, "
               "serial SAME); choose one with --port"},
    SelectCase{"SameSerialOfThreeRefused",
               prts({"SAME", "X", "SAME"}),
               {"-s", "SAME"},
               1,
               -1,
               "",
               "fits 2 attached labelers"},
    SelectCase{"SameSerialByPort", prts({"SAME", "SAME", "SAME"}), {"--port", "1-3"}, 0, 2, "", ""},
    SelectCase{"SameSerialByPortAndSerial",
               prts({"SAME", "SAME"}),
               {"-s", "SAME", "-p", "1-1"},
               0,
               0,
               "",
               ""},
    SelectCase{"EmptySerialsByPort", prts({"", "", ""}), {"--port", "1-2"}, 0, 1, "", ""},
    SelectCase{"EmptySerialIsNoMatch",
               prts({"", "B2"}),
               {"--serial", "A1"},
               1,
               -1,
               kNoLabeler,
               "no labeler fits --serial A1; attached: 2aaf:5562 at port 1-1 (bus 1, device "
               "2, serial -); 2aaf:5562 at port 1-2 (bus 1, device 3, serial B2)"},
    SelectCase{"PortNotAttached",
               prts({"A1", "B2"}),
               {"--port", "2-1"},
               1,
               -1,
               kNoLabeler,
               "no labeler fits --port 2-1"},
    SelectCase{
        "NamedVendorBySerial", prts({"A1", "B2"}), {"--vendor", "2aaf", "-s", "B2"}, 0, 1, "", ""},
    SelectCase{"NamedVendorNotFound",
               prts({"A1", "B2"}),
               {"--vendor", "2aaf", "-s", "Z"},
               1,
               -1,
               "\nDevice not found at 2aaf:5562.\n",
               "no labeler fits --serial Z; attached:"},
    SelectCase{"SearchPassesTheOtherKind",
               {aps_mechanism(), prt_printer("1.0.17", "P1")},
               {"--serial", "P1"},
               0,
               1,
               "",
               ""},
    // One serial number on an APS and on a PRT names two labelers, whatever their kinds.
    SelectCase{"SameSerialOnTwoKindsRefused",
               {prt_printer("1.0.17", "EMU0001"), aps_mechanism()},
               {"--serial", "EMU0001"},
               1,
               -1,
               "",
               "--serial EMU0001 fits 2 attached labelers, none was opened: 2aaf:5562 at port 1-1 "
               "(bus 1, device 2, serial EMU0001); 1ad4:0011 at port 1-2 (bus 1, device 3, serial "
               "EMU0001); choose one with --port"},
    SelectCase{"SameSerialOnTwoKindsByPort",
               {prt_printer("1.0.17", "EMU0001"), aps_mechanism()},
               {"--serial", "EMU0001", "--port", "1-2"},
               0,
               1,
               "",
               ""},
    SelectCase{"SameSerialOnTwoKindsNamedVendor",
               {prt_printer("1.0.17", "EMU0001"), aps_mechanism()},
               {"--serial", "EMU0001", "--vendor", "2aaf"},
               0,
               0,
               "",
               ""},
    // Without a selector, the first device libusb lists (on the emulated bus the one
    // attached last) as always, and one line saying so.
    SelectCase{"TwoWithoutSelector",
               prts({"A1", "B2"}),
               {},
               0,
               1,
               "",
               "2 attached labelers fit; using 2aaf:5562 at port 1-2 (bus 1, device 3, "
               "serial B2); choose one with --serial or --port"},
    SelectCase{"ThreeSameWithoutSelector",
               prts({"SAME", "SAME", "SAME"}),
               {},
               0,
               2,
               "",
               "3 attached labelers fit; using 2aaf:5562 at port 1-3"},
    SelectCase{"OneWithoutSelector", prts({"A1"}), {}, 0, 0, "", ""}};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SeveralLabelers, Select, testing::ValuesIn(kSelectCases),
                         [](const testing::TestParamInfo<SelectCase>& param) {
                             return param.param.name;
                         });

// Without a selector standard output is what it always was, whatever else is attached.
TEST(Select, SeveralLeaveStandardOutputAsItWas) {
    Emulator one;
    one.add_device(prt_printer("1.0.17", "A1"));
    Emulator two;
    // Both printers here equal the lone one in firmware and serial, so whichever of them the tool
    // uses, its answer gives no reason for the output to differ.
    two.add_device(prt_printer("1.0.17", "A1"));
    two.add_device(prt_printer("1.0.17", "A1"));
    const ToolRun alone = run_tool(one, {"--write", "1d 49 41"});
    const ToolRun beside = run_tool(two, {"--write", "1d 49 41"});
    // The logs are not compared, because with two labelers attached the tool adds a notice there,
    // as TwoWithoutSelector shows.
    EXPECT_EQ(beside.out, alone.out);
    EXPECT_EQ(beside.status, alone.status);
}

// A command line that must be turned down while it is parsed. The message is only the middle of
// the expected output; the test adds the program path before it and the help hint after it.
struct BadInput {
    std::string name;
    std::vector<std::string> args;
    std::string message;
};

class RefusedSelector : public testing::TestWithParam<BadInput> {};

TEST_P(RefusedSelector, IsAParseFailure) {
    const BadInput& c = GetParam();
    Emulator emulator;
    // A printer is attached so that a wrongly accepted value would have a device to reach. Without
    // one, the check for no events would prove nothing.
    const int device = emulator.add_device(prt_printer());
    const ToolRun run = run_tool(emulator, c.args);
    EXPECT_EQ(run.status, 1);
    // The whole text is compared, and on standard output, not standard error. The program is named
    // by the full path it was started with.
    EXPECT_EQ(run.out, "\n" + tool_path() + ": " + c.message + "\nTry <" + tool_path() +
                           " --help> to get more info.\n\n");
    EXPECT_TRUE(emulator.events(device).empty());
}

// Both rule texts have to be defined before the table, whose rows concatenate them during
// initialization.
const std::string kPortRule = "a USB port path is BUS-PORT[.PORT...] in decimal, e.g. 1-1.2";
const std::string kHeadRule = "h is 0 for 56 mm or 1 for 80 mm";

// The message repeats the option as it was typed, so -s and --serial need separate rows. The port
// values each break the form in another way: "1" has no port, "1-1." ends in a dot, and "0-1"
// looks right but names bus 0.
const BadInput kRefusedSelectorCases[] = {
    BadInput{"EmptySerial",
             {"--serial", ""},
             "Cannot use \"\" for --serial: a serial number is not empty"},
    BadInput{
        "EmptyShortSerial", {"-s", ""}, "Cannot use \"\" for -s: a serial number is not empty"},
    BadInput{"PortWithLetters", {"--port", "1-x"}, "Cannot use \"1-x\" for --port: " + kPortRule},
    BadInput{"PortWithoutPort", {"--port", "1"}, "Cannot use \"1\" for --port: " + kPortRule},
    BadInput{"PortZero", {"--port", "0-1"}, "Cannot use \"0-1\" for --port: " + kPortRule},
    BadInput{"PortTrailingDot", {"-p", "1-1."}, "Cannot use \"1-1.\" for -p: " + kPortRule},
    BadInput{"RootHub", {"--port", "usb1"}, "Cannot use \"usb1\" for --port: " + kPortRule},
    BadInput{"DevicePath",
             {"--port", "/dev/bus/usb/001/002"},
             "Cannot use \"/dev/bus/usb/001/002\" for --port: " + kPortRule},
    // A width code the printer does not know is refused before USB, like a malformed value.
    BadInput{"HeadFive", {"--head", "5"}, "Cannot use \"5\" for --head: " + kHeadRule},
    BadInput{"HeadTwoShort", {"-H", "2"}, "Cannot use \"2\" for --head: " + kHeadRule},
    BadInput{"HeadMinusTwo", {"--head", "-2"}, "Cannot use \"-2\" for --head: " + kHeadRule}};

INSTANTIATE_TEST_SUITE_P(BadInput, RefusedSelector, testing::ValuesIn(kRefusedSelectorCases),
                         [](const testing::TestParamInfo<BadInput>& param) {
                             return param.param.name;
                         });

// The GeBE printer is chosen among those its vendor library lists, by the serial it lists. The
// library reads every printer's descriptors while listing; only the chosen one gets the feed.
struct GebeCase {
    std::string name;
    // One printer is attached for each entry, in port order; equal entries make a serial
    // ambiguous.
    std::vector<std::string> serials;
    // Placed between the fixed --vendor and --device options and the final --label.
    std::vector<std::string> selector;
    int status;
    // Index into serials, or -1 when no printer may be fed.
    int chosen;
    // Empty means that standard error must be empty. Otherwise it is a piece of one line, and
    // unlike in SelectCase further lines are allowed.
    std::string err;
};

class GebeSelect : public testing::TestWithParam<GebeCase> {};

// Compares bulk transfers and not all events, since the listing leaves its traces on printers that
// are not chosen.
TEST_P(GebeSelect, FeedsOnlyTheChosenPrinter) {
    const GebeCase& c = GetParam();
    Emulator emulator;
    for (const std::string& serial : c.serials) {
        emulator.add_device(gebe_printer(serial));
    }
    std::vector<std::string> args{"--vendor", "19db", "--device", "4fdd"};
    args.insert(args.end(), c.selector.begin(), c.selector.end());
    args.emplace_back("--label");
    const ToolRun run = run_tool(emulator, args);
    EXPECT_EQ(run.status, c.status) << run.out;
    if (c.err.empty()) {
        EXPECT_TRUE(run.log.empty()) << run.log.front();
    } else {
        EXPECT_TRUE(mentions(run.log, c.err)) << (run.log.empty() ? "" : run.log.front());
    }
    for (int i = 0; i < static_cast<int>(c.serials.size()); ++i) {
        const std::vector<Bytes> sent = bulk_out(emulator.events(i));
        // The full list is compared, so an extra transfer fails as well. With chosen = 1, printer
        // 0 must give an empty list and printer 1 exactly one feed.
        EXPECT_EQ(sent, i == c.chosen ? std::vector<Bytes>{kFeed} : std::vector<Bytes>{})
            << "printer " << i << ": " << trace(emulator.events(i));
    }
}

// BySerial expects index 1 and ByPort index 0, so a tool that took a fixed position would fail one
// of them.
const GebeCase kGebeSelectCases[] = {
    GebeCase{"BySerial", {"G1", "G2"}, {"--serial", "G2"}, 0, 1, ""},
    GebeCase{"ByPort", {"G1", "G2"}, {"--port", "1-1"}, 0, 0, ""},
    GebeCase{"SerialNotListed",
             {"G1", "G2"},
             {"--serial", "G9"},
             1,
             -1,
             "no labeler 19db:4fdd fits --serial G9"},
    GebeCase{"SameSerialRefused",
             {"G1", "G1"},
             {"--serial", "G1"},
             1,
             -1,
             "--serial G1 fits 2 attached labelers"}};

INSTANTIATE_TEST_SUITE_P(VendorLibrary, GebeSelect, testing::ValuesIn(kGebeSelectCases),
                         [](const testing::TestParamInfo<GebeCase>& param) {
                             return param.param.name;
                         });

// --list marks serials that cannot tell two labelers apart, and gives each one's port.
TEST(Select, ListShowsPortsAndMarksSerials) {
    Emulator emulator;
    for (const char* serial : {"SAME", "", "SAME", "OWN"}) {
        emulator.add_device(prt_printer("1.0.17", serial));
    }
    const ToolRun run = run_tool(emulator, {"--list"});
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> printed = lines(run.out);
    // The order of the listing is not under test. Bus and device numbers are padded to three
    // digits, so sorting the text puts the lines in attachment order, 002 to 005.
    std::sort(printed.begin(), printed.end());
    const std::string head = "id=2aaf:5562 kind=PRT serial=";
    const std::string tail = " driver=- access=ok in-use=no port=";
    // SAME sits at ports 1-1 and 1-3, so both lines are marked shared, not just the later one. The
    // empty serial is printed as a dash and has a mark of its own.
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "bus=001 device=002 " + head + "SAME" + tail + "1-1 serial-check=shared",
                           "bus=001 device=003 " + head + "-" + tail + "1-2 serial-check=empty",
                           "bus=001 device=004 " + head + "SAME" + tail + "1-3 serial-check=shared",
                           "bus=001 device=005 " + head + "OWN" + tail + "1-4 serial-check=ok"}));
    // Listing must leave no event on any printer. The bound is the number of serials attached
    // above and has to change with them.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(emulator.events(i).empty());
    }
}

}  // namespace
