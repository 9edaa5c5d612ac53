// SPDX-License-Identifier: LGPL-2.1-or-later
// The run flow end to end: options, device choice and search, exit statuses, precedence.
#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

using namespace e2e;

// Runs the labeler tool against emulated devices and checks three things: its exit status, its
// printed text and the USB traffic it caused. The tests follow the course of a run, from options
// that end it early, through parsing and the choice of a device, to the single operation carried
// out and the reset. Devices are added before the tool starts, and their events are read after it
// ends. The identity blocks below are what the tool prints about a recognised device, and the
// device choice cases join them to the line that reports where it was found.
const std::string kApsBlock = "\tManufacturer: APS\n\tDevice: APS MRS-TP\n\tFirmware: 1.36\n\n";
const std::string kPrtBlock =
    "\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tFirmware: 1.0.17\n\tSerial number: PRT2024001\n\n";

// The version option wins although a write comes before it and a reset after it. The attached
// device must record no events, so not even an open is allowed.
TEST(Version, EndsBeforeAnyUsbAccess) {
    Emulator emulator;
    const int aps = emulator.add_device(aps_mechanism());
    const ToolRun run = run_tool(emulator, {"--write", "1d 54", "--version", "--reset"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Quolmar labeler tools. Version " QMR_LABELER_VERSION ".\n\n");
    EXPECT_TRUE(emulator.events(aps).empty());
}

// A device is attached so that the empty event list means something: help has to end the run
// without touching it.
TEST(Help, ShowsTheParameterStringAndEveryOption) {
    Emulator emulator;
    const int aps = emulator.add_device(aps_mechanism());
    const ToolRun run = run_tool(emulator, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("- Quolmar labeler tools."), std::string::npos);
    // Looks for each option text separately, so changes in spacing, order or descriptions do not
    // break the test.
    for (const char* option :
         {"-V, --vendor=xxxx", "-D, --device=xxxx", "-W, --write=\"xx xx ...\"", "-H, --head=h",
          "-c, --calibrate", "-C, --calibrate_prt=n", "-l, --label", "-r, --reset",
          "-v, --version"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(emulator.events(aps).empty());
}

struct BadLine {
    std::vector<std::string> args;
    // Only the parser's own sentence; the test adds the program path before it and the hint after
    // it.
    std::string message;
};

class ParseFailure : public testing::TestWithParam<BadLine> {};

// Parser errors go to standard output with status 1, and they must stop the run before the
// attached device is touched.
TEST_P(ParseFailure, PrintsTheParserMessageAndEndsWithOne) {
    Emulator emulator;
    const int aps = emulator.add_device(aps_mechanism());
    const ToolRun run = run_tool(emulator, GetParam().args);
    // The tool prints the path it was started with, so the expected text is built from that path
    // and not from a fixed name.
    const std::string program = tool_path();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n" + program + ": " + GetParam().message + "\nTry <" + program +
                           " --help> to get more info.\n\n");
    EXPECT_TRUE(emulator.events(aps).empty());
}

// The escapes are the UTF-8 bytes of the curly quotes in the parser's messages. The literal is
// split before "2y" because a hex escape takes in as many hex digits as follow: joined up, \x9c
// and the 2 would be read as one value too large for a char. The x of the other case is no hex
// digit, so that literal needs no split.
const BadLine kParseFailureCases[] = {
    BadLine{{"--bogus"}, "Unknown option --bogus"},
    BadLine{{"--write"}, "Missing argument for --write"},
    BadLine{{"--head", "x"}, "Cannot parse integer value \xe2\x80\x9cx\xe2\x80\x9d for --head"},
    BadLine{{"-C", "2y"},
            "Cannot parse integer value \xe2\x80\x9c"
            "2y\xe2\x80\x9d for -C"}};

INSTANTIATE_TEST_SUITE_P(Lines, ParseFailure, testing::ValuesIn(kParseFailureCases));

struct Attached {
    std::string name;
    bool aps;
    bool prt;
    int status;
    // Empty means that the tool has to search for a device by itself.
    std::vector<std::string> args;
    std::string out;
};

class DeviceChoice : public testing::TestWithParam<Attached> {};

// Output is compared as a whole, and the log must stay empty even when no device is found, so a
// missed first candidate may not leave a warning.
TEST_P(DeviceChoice, OpensTheChosenLabeler) {
    const Attached& c = GetParam();
    Emulator emulator;
    if (c.aps) {
        emulator.add_device(aps_mechanism());
    }
    if (c.prt) {
        emulator.add_device(prt_printer());
    }
    const ToolRun run = run_tool(emulator, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.log.empty());
}

// Without a vendor the tool searches and prefers 1ad4:0011 when both devices are attached; a
// product alone changes nothing, and the vendor ffffffff counts as not given. A known vendor
// without a product gets its usual one, 5562 for 2aaf and 0011 for 1ad4, while an unknown vendor
// keeps ffffffff in the message. Wide identifiers show two widths at work: 10001ad4:10011 is cut
// to 1ad4:0011 for the lookup and opens, but the full value is printed and matches no known
// vendor, so no identity block follows.
const Attached kDeviceChoiceCases[] = {
    Attached{"ApsOnly", true, false, 0, {}, found("1ad4:0011") + kApsBlock + "\n"},
    Attached{"PrtOnlyAfterSilentMiss", false, true, 0, {}, found("2aaf:5562") + kPrtBlock + "\n"},
    Attached{"NoneAttached", false, false, 1, {}, "\nNo labeler devices found!\n\n"},
    Attached{"BothTakesAps", true, true, 0, {}, found("1ad4:0011") + kApsBlock + "\n"},
    Attached{"DeviceAloneIsIgnored",
             true,
             true,
             0,
             {"--device", "5562"},
             found("1ad4:0011") + kApsBlock + "\n"},
    Attached{"VendorPrtOnly",
             true,
             false,
             1,
             {"--vendor", "2aaf"},
             "\nDevice not found at 2aaf:5562.\n"},
    Attached{"VendorApsOnly", false, true, 1, {"-V", "1ad4"}, "\nDevice not found at 1ad4:0011.\n"},
    Attached{"VendorWithProduct",
             true,
             true,
             1,
             {"--vendor", "2aaf", "--device", "0011"},
             "\nDevice not found at 2aaf:0011.\n"},
    Attached{"VendorAllOnesSearches",
             false,
             true,
             0,
             {"--vendor", "ffffffff"},
             found("2aaf:5562") + kPrtBlock + "\n"},
    Attached{"OtherVendorWithoutProduct",
             true,
             true,
             1,
             {"--vendor", "1234"},
             "\nDevice not found at 1234:ffffffff.\n"},
    Attached{"VendorLibraryPrinterAbsent",
             true,
             true,
             1,
             {"--vendor", "19db", "--device", "4fdd"},
             "\nDevice not found at 19db:4fdd.\n"},
    Attached{"WideIdentifiersAreCut",
             true,
             false,
             0,
             {"--vendor", "10001ad4", "--device", "10011"},
             found("10001ad4:10011") + "\tUnknown vendor id <10001ad4>.\n\n\n"}};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceChoice, testing::ValuesIn(kDeviceChoiceCases),
                         [](const testing::TestParamInfo<Attached>& param) {
                             return param.param.name;
                         });

// One row of the operation table: a device with a chosen firmware, the options, and the text and
// commands that must result.
struct Operation {
    std::string name;
    DeviceSpec device;
    std::vector<std::string> args;
    std::string after_identity;  // output between the identity block and the closing "\n"
    std::vector<Bytes> sent;     // bulk OUT after the identification queries
};

DeviceSpec aps_revision(const std::string& firmware) {
    return aps_mechanism(firmware);
}
DeviceSpec prt_revision(const std::string& firmware) {
    return prt_printer(firmware);
}

const Bytes kFeed{0x1D, 0x54};
// Expected as one complete transfer for head value 1 on firmware 1.0.16; a change to any byte or a
// split into two transfers fails the comparison.
const Bytes kCustomWidth80{0x12, 0xD7, 0xD4, 0xB6, 0xA8, 0xD2, 0xE5,
                           0xD6, 0xB8, 0xC1, 0xEE, 0x6D, 0x00, 0x01};

// The calibration dialogue with a mechanism that does not answer its commands and an
// operator who gives no input.
const std::string kSilentDialogue36 =
    "Calibrating...\n\tPress <Enter> key when the sensor is on base media...\tThreshold readed: 0\n"
    "\n\tDo you want initiate a label calibration procedure (Y/n)? ";
// Longer than the dialogue above because this firmware takes a second reading on the label and
// then sets a threshold. Both readings are 0 without an answer from the device, so 0 is proposed,
// and the missing input leaves it at 0.
const std::string kSilentDialogue37 =
    "Calibrating...\n\tPress <Enter> key when the sensor is on base media...\tThreshold readed: 0\n"
    "\tPress <Enter> key when the sensor is on label..\tThreshold readed: 0\n"
    "\tThe new threshold value will be '0'. Press <Enter> to confirm or any other value: "
    "\tSetting new threshold to 0...\n\tNew threshold value 0 set OK.\n"
    "\n\tDo you want initiate a label calibration procedure (Y/n)? ";

class OperationChoice : public testing::TestWithParam<Operation> {};

// Status 0 is expected in all rows, including those where the option is refused for the device or
// its firmware; only the text and the missing commands tell a refusal from a success.
TEST_P(OperationChoice, TheFirstOptionInFixedOrderDecides) {
    const Operation& c = GetParam();
    Emulator emulator;
    const int device = emulator.add_device(c.device);
    const ToolRun run = run_tool(emulator, c.args);
    EXPECT_EQ(run.status, 0);
    // The identity block ends at the first empty line, so the text of the operation starts two
    // characters later.
    const std::size_t block_end = run.out.find("\n\n");
    // Must stop the test here, since npos + 2 would wrap round to 1 and compare the wrong part of
    // the output.
    ASSERT_NE(block_end, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(block_end + 2), c.after_identity + "\n");
    std::vector<Bytes> sent = bulk_out(emulator.events(device));
    // Identification itself sends commands: four to a device with vendor 2AAF and one to the
    // other. They are removed so that the table lists just what the operation sent.
    const std::size_t queries = c.device.vendor_id == 0x2AAF ? 4 : 1;
    // Guards the erase below, which would run past the end if fewer commands had been recorded.
    ASSERT_GE(sent.size(), queries);
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(queries));
    // Compares the complete list, so an empty expectation also proves that a refused or absent
    // option sent nothing more.
    EXPECT_EQ(sent, c.sent);
}

// The rows with several options fix the precedence, whatever the order on the command line:
// calibration beats write and label, a label length beats feed, and feed beats write. An option
// that wins on the wrong device is refused and does not fall through to the next one. Values
// outside the range count as absent instead: class 5 lets the feed run, and class 0 or head -1
// leaves nothing to do, whereas head 0 is a real value and reaches the firmware check.
// Neighbouring revisions pin the limits: calibration works on 1.36 and 1.37 but not on 1.35 or
// 1.38.
const Operation kOperationChoiceCases[] = {
    Operation{"NoOperation", aps_revision("1.36"), {}, "", {}},
    Operation{
        "CalibrateRevision36", aps_revision("1.36"), {"-c"}, kSilentDialogue36, {{0x1D, 0x59}}},
    Operation{"CalibrateRevision37BeatsWrite",
              aps_revision("1.37"),
              {"--write", "1d 54", "-c"},
              kSilentDialogue37,
              {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x00}}},
    Operation{"CalibrateRevision35",
              aps_revision("1.35"),
              {"-c"},
              "This option is not available on this firmware version.\n",
              {}},
    Operation{"CalibrateRevision38",
              aps_revision("1.38"),
              {"-c"},
              "This option is not available on this firmware version.\n",
              {}},
    Operation{"CalibrateOnPrt",
              prt_revision("1.0.17"),
              {"--calibrate", "--label"},
              "Incorrect option for this device.\n",
              {}},
    Operation{"LabelLengthClass1",
              prt_revision("1.0.17"),
              {"--calibrate_prt", "1"},
              "",
              {{0x1B, 0x43, 0x01, 0x1E, 0x1E, 0x01, 0x01}}},
    Operation{"LabelLengthClass4BeatsFeed",
              prt_revision("1.0.17"),
              {"-C", "4", "-l"},
              "",
              {{0x1B, 0x43, 0x04, 0x1E, 0x1E, 0x01, 0x01}}},
    Operation{"LabelLengthOnAps",
              aps_revision("1.36"),
              {"-C", "3"},
              "Incorrect option for this device.\n",
              {}},
    Operation{"LabelLengthClass5CountsAsAbsent",
              aps_revision("1.36"),
              {"-C", "5", "--label"},
              "",
              {kFeed}},
    Operation{"LabelLengthClass0", prt_revision("1.0.17"), {"-C", "0"}, "", {}},
    Operation{"FeedOnAps", aps_revision("1.36"), {"--label"}, "", {kFeed}},
    Operation{"FeedBeatsWrite", prt_revision("1.0.17"), {"--write", "01", "--label"}, "", {kFeed}},
    Operation{"HeadOnRevision16",
              prt_revision("1.0.16"),
              {"--head", "1"},
              "Setting width header...\n",
              {kCustomWidth80}},
    Operation{"HeadOnRevision15",
              prt_revision("1.0.15"),
              {"-H", "0"},
              "This option is not available over this firmware version.\n",
              {}},
    Operation{
        "HeadOnAps", aps_revision("1.36"), {"-H", "1"}, "Incorrect option for this device.\n", {}},
    Operation{"HeadMinusOneIsAbsent", prt_revision("1.0.17"), {"--head", "-1"}, "", {}}};

INSTANTIATE_TEST_SUITE_P(Cases, OperationChoice, testing::ValuesIn(kOperationChoiceCases),
                         [](const testing::TestParamInfo<Operation>& param) {
                             return param.param.name;
                         });

// Reset wins over label and write, and it comes before identification: no bulk command may be sent
// and no identity block is printed. The output also lacks the closing empty line of a normal run.
TEST(Reset, ResetsWithoutIdentificationAndEndsWith255) {
    Emulator emulator;
    const int prt = emulator.add_device(prt_printer());
    const ToolRun run = run_tool(emulator, {"--label", "--write", "1d 54", "--reset"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, found("2aaf:5562") + "Trying reset device...\n\tReset done!\n");
    const std::vector<Event> events = emulator.events(prt);
    EXPECT_TRUE(bulk_out(events).empty());
    const std::vector<Event> controls = of_kind(events, EventKind::Control);
    // Has to hold before the first element is used below, and it rules out a repeated request.
    ASSERT_EQ(controls.size(), 1U);
    // The eight bytes are the USB setup packet. Its last two hold the data length, here 0, which
    // is why no data may go with the request.
    EXPECT_EQ(controls[0].setup, (Bytes{0x41, 0x02, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(controls[0].data.empty());
    // The pause lets the device come back before the port is released.
    const std::vector<Event> releases = of_kind(events, EventKind::Release);
    ASSERT_EQ(releases.size(), 1U);
    // Times are in microseconds, so at least two seconds must lie between the end of the request
    // and the start of the release.
    EXPECT_GE(releases[0].submitted_us - controls[0].completed_us, 2'000'000);
}

// The stalled request changes neither the text nor the status 255, and nothing is logged. A caller
// cannot tell from the tool's result whether the device accepted the reset.
TEST(Reset, AFailedRequestStillReportsDone) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    aps.control_stall = true;
    emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"-r"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, found("1ad4:0011") + "Trying reset device...\n\tReset done!\n");
    EXPECT_TRUE(run.log.empty());
}

}  // namespace
