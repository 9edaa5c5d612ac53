// SPDX-License-Identifier: LGPL-2.1-or-later
// The firmware-gated operations end to end: the APS calibration dialogue on scripted standard
// input, and the PRT head width with its setting mode, set or only read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

// Checks the operations that depend on the firmware version, by comparing the dialogue on standard
// output and the exact commands sent. Calibration tests script standard input and the mechanism's
// readings, then follow prompts, threshold, consent and the wait for the result. Head width tests
// script the printer's setting mode and expect it to be entered, used and left in that order. The
// helpers cut off the identity block and the identity queries, so a case describes its operation
// alone. The texts are built from the constants here, so a changed wording is edited in one place.
const std::string kBaseMedia = "\tPress <Enter> key when the sensor is on base media...";
const std::string kOnLabel = "\tPress <Enter> key when the sensor is on label..";
// Starts with a line feed but ends without one: the tool waits for the answer on the same line.
// Piped input is not echoed, so the next text follows directly in the captured output.
const std::string kQuestion = "\n\tDo you want initiate a label calibration procedure (Y/n)? ";
const std::string kWaiting = "\tWaiting calibration...\n";
// What the calibrating mechanism reports unless a case scripts label_result. At an eighth of a
// millimetre per count, 62.50 mm is 500 counts and 3.00 mm is 24.
const std::string kLabel62 = "\tDetected label: Len:62.50mm. - Gap:3.00mm.\n";
const Bytes kStartLabel{0x1D, 0x45};

std::string readed(int value) {
    return "\tThreshold readed: " + std::to_string(value) + "\n";
}

std::string proposal(int value) {
    // No line feed at the end, as the entry is awaited on this line. The text set for the new
    // value therefore follows the colon directly in the expected output.
    return "\tThe new threshold value will be '" + std::to_string(value) +
           "'. Press <Enter> to confirm or any other value: ";
}

std::string setting(int value) {
    return "\tSetting new threshold to " + std::to_string(value) + "...\n";
}

std::string set_ok(int value) {
    return "\tNew threshold value " + std::to_string(value) + " set OK.\n";
}

// What follows the identity block, the closing "\n" included.
std::string after_identity(const std::string& out) {
    // The identity block ends with an empty line, so the first double line feed marks its end.
    const std::size_t end = out.find("\n\n");
    // Without a block the whole output is returned, so a failed comparison shows what the tool
    // really printed.
    return end == std::string::npos ? out : out.substr(end + 2);
}

// The bulk OUT transfers after the identity query.
std::vector<Bytes> sent_after_query(const std::vector<Event>& events) {
    std::vector<Bytes> sent = bulk_out(events);
    // Erasing the first element of an empty vector is undefined, and a run that failed early may
    // have sent nothing. One transfer is removed because the mechanism is identified by one query;
    // the printer's tests remove four themselves.
    if (!sent.empty()) {
        sent.erase(sent.begin());
    }
    return sent;
}

struct DialogueCase {
    std::string name;
    // Selects the dialogue: 1.36 takes one reading and goes on to the question, while 1.37 takes
    // two, proposes a threshold and stores it.
    std::string firmware;
    // How the emulated mechanism behaves: its readings, the threshold it holds after a store, its
    // busy polls and the label result. An empty initializer keeps the defaults, readings of 40 and
    // 200.
    ApsCalibration calibration;
    // The whole of standard input; after its last character the tool meets the end of input.
    std::string input;
    // Without the "Calibrating..." line before it and the line feed that closes the output; the
    // test adds both.
    std::string dialogue;
    // Revision 1.36 asks for a reading with 1D 59. Revision 1.37 adds a third byte: 40 in the two
    // reading requests, the new threshold in the store request. 1D 45 follows only on consent.
    std::vector<Bytes> sent;
};

class CalibrationDialogue : public testing::TestWithParam<DialogueCase> {};

// The output shows which prompts appeared and what was understood; the sent bytes show what was
// acted on. Both are needed, since a declined question differs from an accepted one in the missing
// start command as well.
TEST_P(CalibrationDialogue, FollowsTheOperatorsAnswers) {
    const DialogueCase& c = GetParam();
    Emulator emulator;
    const int device = emulator.add_device(calibrating_aps(c.firmware, c.calibration));
    const ToolRun run = run_tool(emulator, {"--calibrate"}, c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(after_identity(run.out), "Calibrating...\n" + c.dialogue + "\n");
    EXPECT_EQ(sent_after_query(emulator.events(device)), c.sent);
    EXPECT_TRUE(run.log.empty());
}

// With the "5" in front this makes 63 characters, the most that one entry takes, so the line feed
// behind it is left for the next question.
const std::string k62(62, 'a');

// The proposal is the mean rounded down: 40 and 200 give 120, 255 and 254 give 254. An entry is
// stored as a byte but compared as a number, so -5 goes out as FB, reads back as 251 and is
// reported as failed. Sensor prompts take one character: with "n\n" the "n" passes the prompt and
// the line feed then consents. An earlier line feed still consents at the end of input, whereas
// empty input declines. In the label result the gap comes first, then the length, low byte first:
// 01 03 00 is 0.125 and 0.375 mm, printed as 0.12 and 0.38.
const DialogueCase kCalibrationDialogueCases[] = {
    DialogueCase{"Revision36OneReading",
                 "1.36",
                 {},
                 "\ny",
                 kBaseMedia + readed(40) + kQuestion + kWaiting + kLabel62,
                 {{0x1D, 0x59}, kStartLabel}},
    DialogueCase{"Revision36Declined",
                 "1.36",
                 {},
                 "\nn\n",
                 kBaseMedia + readed(40) + kQuestion,
                 {{0x1D, 0x59}}},
    DialogueCase{"Revision36PendingLineFeedConsents",
                 "1.36",
                 {},
                 "n\n",
                 kBaseMedia + readed(40) + kQuestion + kWaiting + kLabel62,
                 {{0x1D, 0x59}, kStartLabel}},
    DialogueCase{"Revision36EndOfInputDeclines",
                 "1.36",
                 {},
                 "",
                 kBaseMedia + readed(40) + kQuestion,
                 {{0x1D, 0x59}}},
    DialogueCase{"Revision36EarlierLineFeedStaysAtEndOfInput",
                 "1.36",
                 {},
                 "\n",
                 kBaseMedia + readed(40) + kQuestion + kWaiting + kLabel62,
                 {{0x1D, 0x59}, kStartLabel}},
    DialogueCase{"Revision37Confirmed",
                 "1.37",
                 {},
                 "\n\n\nY",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(120) +
                     set_ok(120) + kQuestion + kWaiting + kLabel62,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x78}, kStartLabel}},
    DialogueCase{"Revision37Replaced",
                 "1.37",
                 {},
                 "\n\n77\nn",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(77) +
                     set_ok(77) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x4D}}},
    DialogueCase{"Revision37ExtremeReadings",
                 "1.37",
                 {.readings = {255, 254}},
                 "\n\n\nn",
                 kBaseMedia + readed(255) + kOnLabel + readed(254) + proposal(254) + setting(254) +
                     set_ok(254) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0xFE}}},
    DialogueCase{"Revision37BlanksGiveZero",
                 "1.37",
                 {},
                 "\n\n   \nn",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(0) +
                     set_ok(0) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x00}}},
    DialogueCase{"Revision37LettersGiveZero",
                 "1.37",
                 {},
                 "\n\nabc\nn",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(0) +
                     set_ok(0) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x00}}},
    DialogueCase{"Revision37NegativeEntry",
                 "1.37",
                 {},
                 "\n\n-5\nn",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(-5) +
                     "\tFailed to store threshold value -5. Current value is 251.\n" + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0xFB}}},
    DialogueCase{"Revision37StoreMismatch",
                 "1.37",
                 {.held = 99},
                 "\n\n\nn",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(120) +
                     "\tFailed to store threshold value 120. Current value is 99.\n" + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x78}}},
    DialogueCase{"Revision37LongEntryLeavesTheRestPending",
                 "1.37",
                 {},
                 "\n\n5" + std::string(70, 'x') + "\n",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(5) +
                     set_ok(5) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x05}}},
    DialogueCase{"Revision37SixtyThreeCharactersLeaveTheLineFeed",
                 "1.37",
                 {},
                 "\n\n5" + k62 + "\n",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(5) +
                     set_ok(5) + kQuestion + kWaiting + kLabel62,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x05}, kStartLabel}},
    DialogueCase{"Revision37PendingLineFeedConfirms",
                 "1.37",
                 {},
                 "\na\nn",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(120) +
                     set_ok(120) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x78}}},
    DialogueCase{"Revision37EndOfInputKeepsTheProposal",
                 "1.37",
                 {},
                 "",
                 kBaseMedia + readed(40) + kOnLabel + readed(200) + proposal(120) + setting(120) +
                     set_ok(120) + kQuestion,
                 {{0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x40}, {0x1D, 0x59, 0x78}}},
    DialogueCase{"SmallestCounts",
                 "1.36",
                 {.label_result = {0x01, 0x03, 0x00}},
                 "\ny",
                 kBaseMedia + readed(40) + kQuestion + kWaiting +
                     "\tDetected label: Len:0.38mm. - Gap:0.12mm.\n",
                 {{0x1D, 0x59}, kStartLabel}},
    DialogueCase{"GapZero",
                 "1.36",
                 {.label_result = {0x00, 0x10, 0x00}},
                 "\ny",
                 kBaseMedia + readed(40) + kQuestion + kWaiting +
                     "\tDetected label: Len:2.00mm. - Gap:0.00mm.\n",
                 {{0x1D, 0x59}, kStartLabel}},
    DialogueCase{"AllZeroResult",
                 "1.36",
                 {.label_result = {0x00, 0x00, 0x00}},
                 "\ny",
                 kBaseMedia + readed(40) + kQuestion + kWaiting + "\tCalibration failed!\n",
                 {{0x1D, 0x59}, kStartLabel}},
    DialogueCase{"SilentMechanism",
                 "1.36",
                 {.readings = {}, .label_result = {}},
                 "\ny",
                 kBaseMedia + readed(0) + kQuestion + kWaiting + "\tCalibration failed!\n",
                 {{0x1D, 0x59}, kStartLabel}}};

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationDialogue, testing::ValuesIn(kCalibrationDialogueCases),
                         [](const testing::TestParamInfo<DialogueCase>& param) {
                             // The revision belongs in the name, because the same input leads to
                             // different dialogues on 1.36 and 1.37.
                             return param.param.name;
                         });

TEST(CalibrationDialogue, PollsEvery200msWhileBusyThenReadsTheResult) {
    Emulator emulator;
    const int device = emulator.add_device(calibrating_aps("1.36", {.busy_polls = 3}));
    const ToolRun run = run_tool(emulator, {"-c"}, "\ny");
    EXPECT_EQ(after_identity(run.out), "Calibrating...\n" + kBaseMedia + readed(40) + kQuestion +
                                           kWaiting + kLabel62 + "\n");
    const std::vector<Event> events = emulator.events(device);
    const std::vector<Event> sent = of_kind(events, EventKind::BulkOut);
    // The start command has to be the last OUT transfer; the time at which it completed is where
    // the first waiting period begins.
    ASSERT_EQ(sent.back().data, kStartLabel);
    const std::vector<Event> polls = of_kind(events, EventKind::Control);
    ASSERT_EQ(polls.size(), 4U);  // three busy answers, then idle
    // Each pause is measured from the end of one transfer to the start of the next, so the time a
    // request itself takes does not count as waiting.
    std::int64_t previous = sent.back().completed_us;
    for (const Event& poll : polls) {
        // A USB setup packet: C1 is a vendor request to the interface with data towards the host,
        // 01 the request, then value and index zero and a length of one byte, low byte first.
        EXPECT_EQ(poll.setup, (Bytes{0xC1, 0x01, 0, 0, 0, 0, 0x01, 0}));
        // Only the lower bound is checked. A loaded machine may stretch a pause, but nothing may
        // shorten it.
        EXPECT_GE(poll.submitted_us - previous, 200'000);
        previous = poll.completed_us;
    }
    // The result is read only once the mechanism is idle.
    const std::vector<Event> reads = of_kind(events, EventKind::BulkIn);
    ASSERT_FALSE(reads.empty());
    // A result read submitted before the idle answer had arrived could take data from an
    // unfinished calibration.
    EXPECT_GT(reads.back().submitted_us, polls.back().completed_us);
}

TEST(CalibrationDialogue, AFailedStatusRequestEndsTheWait) {
    Emulator emulator;
    DeviceSpec aps = calibrating_aps("1.36", {.busy_polls = 5});
    // The status request fails at once, so the five busy answers scripted above never come into
    // play.
    aps.control_stall = true;
    const int device = emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"-c"}, "\ny");
    // A failed status request ends the waiting but not the operation: the result is still read and
    // shown. The failure goes to the log and leaves no trace in the output.
    EXPECT_EQ(after_identity(run.out), "Calibrating...\n" + kBaseMedia + readed(40) + kQuestion +
                                           kWaiting + kLabel62 + "\n");
    EXPECT_EQ(run.log, std::vector<std::string>{
                           "PRT-Message: APS_RET [APS_GET_HRS_STATUS(usb control)] = -2"});
    // One request and no retry after the failure.
    EXPECT_EQ(of_kind(emulator.events(device), EventKind::Control).size(), 1U);
}

TEST(CalibrationDialogue, AReadingThatFailsEndsTheDialogue) {
    Emulator emulator;
    DeviceSpec aps = calibrating_aps("1.37");
    // Transfer 1 is the identity query.
    aps.out_faults[2] = OutFault::Stall;  // the first reading request
    emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"-c"}, "\n\n\ny");
    // Neither a reading nor the label question follows, although the input would have answered
    // them all. The final line feed is the one that closes any run's output.
    EXPECT_EQ(after_identity(run.out), "Calibrating...\n" + kBaseMedia + "**USB write failed!\n");
}

TEST(CalibrationDialogue, AStoreThatFailsEndsTheDialogue) {
    Emulator emulator;
    DeviceSpec aps = calibrating_aps("1.37");
    // Identity query, two readings, then the store: the fourth transfer.
    aps.out_faults[4] = OutFault::Stall;  // the store request
    emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"-c"}, "\n\n\ny");
    // The new value has been announced by then, but there is no line about its being set or not,
    // and no label question. The tool does not calibrate with a threshold it could not store.
    EXPECT_EQ(after_identity(run.out), "Calibrating...\n" + kBaseMedia + readed(40) + kOnLabel +
                                           readed(200) + proposal(120) + setting(120) +
                                           "**USB write failed!\n");
}

TEST(CalibrationDialogue, AFailedStartCommandStillWaitsAndReads) {
    Emulator emulator;
    // A mechanism that never got the start command is not busy.
    DeviceSpec aps = calibrating_aps("1.36", {.busy_polls = 0, .label_result = {}});
    // The third transfer on revision 1.36, after the identity query and its single reading
    // request.
    aps.out_faults[3] = OutFault::Stall;  // 1D 45
    const int device = emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"-c"}, "\ny");
    // Unlike a failed reading or store, a failed start does not end the operation. The failure
    // text lands in front of the result's text on the same line, and the empty label result is
    // reported as a failed calibration.
    EXPECT_EQ(after_identity(run.out), "Calibrating...\n" + kBaseMedia + readed(40) + kQuestion +
                                           kWaiting +
                                           "**USB write failed!\tCalibration failed!\n\n");
    // The single status request shows that the wait was entered despite the failed start, and that
    // the first idle answer ended it.
    EXPECT_EQ(of_kind(emulator.events(device), EventKind::Control).size(), 1U);
}

// ---- head width ----

const Bytes kEnterSetting{0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
// In the setting mode commands the fourth and fifth bytes count the bytes after them, low byte
// first: 02 00 here for 12 01, and 04 00 in the leave command for 02 and the letters OUT. Changing
// a payload means changing this count too.
const Bytes kReadWidth{0x1D, 0x28, 0x45, 0x02, 0x00, 0x12, 0x01};
const Bytes kLeaveSetting{0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};

// The code goes out as a plain number, 00 or 01, whereas write_width takes it as an ASCII digit,
// 30 or 31. A case that expects both commands therefore gives the same code in two forms.
Bytes custom_width(std::uint8_t code) {
    return {0x12, 0xD7, 0xD4, 0xB6, 0xA8, 0xD2, 0xE5, 0xD6, 0xB8, 0xC1, 0xEE, 0x6D, 0x00, code};
}

Bytes write_width(std::uint8_t digit) {
    return {0x1D, 0x28, 0x45, 0x03, 0x00, 0x11, 0x01, digit};
}

struct WidthCase {
    std::string name;
    std::string firmware;
    // The emulated printer's side: the width it starts with, its answer to the enter command, and
    // whether it takes over and reports a written width.
    PrtSettingMode mode;
    // The argument of --head: "0" stands for 56 mm and "1" for 80 mm.
    std::string code;
    // What follows the "Setting width header..." line; empty on revision 1.0.16, where nothing is
    // read back.
    std::string result;
    std::vector<Bytes> sent;
};

class HeadWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(HeadWidth, IsSetAndVerified) {
    const WidthCase& c = GetParam();
    Emulator emulator;
    const int device = emulator.add_device(prt_with_setting_mode(c.firmware, c.mode));
    const ToolRun run = run_tool(emulator, {"--head", c.code});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(after_identity(run.out), "Setting width header...\n" + c.result + "\n");
    std::vector<Bytes> sent = bulk_out(emulator.events(device));
    // Guards the erase below, which would run past the end if the tool had stopped during
    // identification.
    ASSERT_GE(sent.size(), 4U);
    sent.erase(sent.begin(), sent.begin() + 4);  // the identity queries
    // The full list in order, so a leave command that is missing, or one sent without having
    // entered, fails the case.
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(run.log.empty());
}

using Answer = PrtSettingMode::Answer;

// Revision 1.0.16 gets the custom command alone; from 1.0.17 on the width is also written and read
// back in the setting mode. The mode counts as entered when the answer begins with "1", whatever
// follows; "0K" or silence ends the operation with neither a write nor a leave command. Once the
// mode is entered, the leave command is sent even if the width read back is wrong or missing.
const WidthCase kHeadWidthCases[] = {
    WidthCase{"Revision16CustomCommandOnly", "1.0.16", {}, "1", "", {custom_width(1)}},
    WidthCase{"Revision17Code1",
              "1.0.17",
              {},
              "1",
              "\tWidth correctly set to 80 mm.\n",
              {custom_width(1), kEnterSetting, write_width(0x31), kReadWidth, kLeaveSetting}},
    WidthCase{"Revision18Code0",
              "1.0.18",
              {.width = 1},
              "0",
              "\tWidth correctly set to 56 mm.\n",
              {custom_width(0), kEnterSetting, write_width(0x30), kReadWidth, kLeaveSetting}},
    WidthCase{"ReadBackMismatch",
              "1.0.17",
              {.width = 0, .keeps_width = true},
              "1",
              "\tFailed setting width to 80 mm. Current width is 56 mm.\n",
              {custom_width(1), kEnterSetting, write_width(0x31), kReadWidth, kLeaveSetting}},
    WidthCase{"ReadBackSilent",
              "1.0.17",
              {.silent_read_back = true},
              "1",
              "\tFailed setting width to 80 mm. Current width is unknown.\n",
              {custom_width(1), kEnterSetting, write_width(0x31), kReadWidth, kLeaveSetting}},
    WidthCase{"SettingModeRefused",
              "1.0.17",
              {.answer = Answer::Refuse, .refusal = {'0', 'K'}},
              "1",
              "Failed putting device in setting mode! Returned <0K>.\n",
              {custom_width(1), kEnterSetting}},
    WidthCase{"SettingModeSilent",
              "1.0.17",
              {.answer = Answer::Silent},
              "0",
              "Failed putting device in setting mode! Returned <>.\n",
              {custom_width(0), kEnterSetting}},
    WidthCase{"AcceptedWhateverFollowsTheOne",
              "1.0.17",
              {.accept = {'1', 'x', 'y'}},
              "1",
              "\tWidth correctly set to 80 mm.\n",
              {custom_width(1), kEnterSetting, write_width(0x31), kReadWidth, kLeaveSetting}}};

INSTANTIATE_TEST_SUITE_P(Cases, HeadWidth, testing::ValuesIn(kHeadWidthCases),
                         [](const testing::TestParamInfo<WidthCase>& param) {
                             return param.param.name;
                         });

TEST(HeadWidth, AFailedReadBackStillLeavesTheSettingMode) {
    Emulator emulator;
    DeviceSpec prt = prt_with_setting_mode("1.0.17", {});
    // Four identity queries, the custom command, enter, write, and then the read-back as the
    // eighth.
    prt.out_faults[8] = OutFault::Stall;  // the read-back request
    const int device = emulator.add_device(prt);
    const ToolRun run = run_tool(emulator, {"-H", "1"});
    EXPECT_EQ(after_identity(run.out),
              "Setting width header...\n**USB write failed!\tFailed setting width to 80 mm. "
              "Current width is unknown.\n\n");
    // A printer left in its setting mode would be the lasting harm here, so the last transfer has
    // to be the leave command even though the one before it failed.
    EXPECT_EQ(bulk_out(emulator.events(device)).back(), kLeaveSetting);
}

// ---- head width read ----

const std::string kReading = "Reading width header...\n";

struct ReadCase {
    std::string name;
    // A full device and not just a firmware version, because one case runs the option on an APS
    // mechanism.
    DeviceSpec device;
    // The whole command line, since some cases combine --read_head with other options.
    std::vector<std::string> args;
    std::string output;       // what follows the identity block, before the closing "\n"
    std::vector<Bytes> sent;  // what follows the identity queries
};

class HeadWidthRead : public testing::TestWithParam<ReadCase> {};

// Reading must not alter the printer: the expected transfers hold neither the custom command nor a
// width write, unless another option takes precedence.
TEST_P(HeadWidthRead, ReadsWithoutWriting) {
    const ReadCase& c = GetParam();
    Emulator emulator;
    const int device = emulator.add_device(c.device);
    const ToolRun run = run_tool(emulator, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(after_identity(run.out), c.output + "\n");
    std::vector<Bytes> sent = bulk_out(emulator.events(device));
    // The APS mechanism is identified by one query, the PRT printer by four.
    const std::size_t queries = c.device.vendor_id == 0x1AD4 ? 1 : 4;
    // Must hold before the erase below; the trace shows the recorded events if it does not.
    ASSERT_GE(sent.size(), queries) << trace(emulator.events(device));
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(queries));
    EXPECT_EQ(sent, c.sent) << trace(emulator.events(device));
    EXPECT_TRUE(run.log.empty());
}

// The complete exchange of a read: enter, ask, leave. It copies the command constants, so it must
// stay below them in this file, where objects are initialized in order of definition.
const std::vector<Bytes> kReadInSettingMode{kEnterSetting, kReadWidth, kLeaveSetting};

// Refused options send nothing beyond the identity queries, and an option that can't enter the
// setting mode sends the enter command alone. Where --head wins, the printer starts with the
// opposite width, 56 mm before a change to 80 and the reverse, so a mere read would show a
// different value. With --label the feed command is all that is sent, and no width text appears.
const ReadCase kHeadWidthReadCases[] = {
    ReadCase{"Revision17Holds56",
             prt_with_setting_mode("1.0.17", {.width = 0}),
             {"--read_head"},
             kReading + "\tCurrent width is 56 mm.\n",
             kReadInSettingMode},
    ReadCase{"Revision17Holds80",
             prt_with_setting_mode("1.0.17", {.width = 1}),
             {"--read_head"},
             kReading + "\tCurrent width is 80 mm.\n",
             kReadInSettingMode},
    ReadCase{"Revision18Holds80",
             prt_with_setting_mode("1.0.18", {.width = 1}),
             {"--read_head"},
             kReading + "\tCurrent width is 80 mm.\n",
             kReadInSettingMode},
    // Revision 16 takes --head, but has no setting mode to read the width in.
    ReadCase{"Revision16Refused",
             prt_with_setting_mode("1.0.16", {.width = 1}),
             {"--read_head"},
             "The head width cannot be read on this firmware version.\n",
             {}},
    ReadCase{"Revision15Refused",
             prt_with_setting_mode("1.0.15", {.width = 1}),
             {"--read_head"},
             "The head width cannot be read on this firmware version.\n",
             {}},
    ReadCase{
        "ApsRefused", aps_mechanism(), {"--read_head"}, "Incorrect option for this device.\n", {}},
    ReadCase{"SettingModeRefused",
             prt_with_setting_mode("1.0.17", {.answer = Answer::Refuse, .refusal = {'0', 'K'}}),
             {"--read_head"},
             kReading + "Failed putting device in setting mode! Returned <0K>.\n",
             {kEnterSetting}},
    ReadCase{"SettingModeSilent",
             prt_with_setting_mode("1.0.17", {.answer = Answer::Silent}),
             {"--read_head"},
             kReading + "Failed putting device in setting mode! Returned <>.\n",
             {kEnterSetting}},
    ReadCase{"ReadBackSilent",
             prt_with_setting_mode("1.0.17", {.width = 1, .silent_read_back = true}),
             {"--read_head"},
             kReading + "\tCurrent width is unknown.\n",
             kReadInSettingMode},
    // A stored code that names no width ('5') is no width either.
    ReadCase{"CodeNamingNoWidth",
             prt_with_setting_mode("1.0.17", {.width = 5}),
             {"--read_head"},
             kReading + "\tCurrent width is unknown.\n",
             kReadInSettingMode},
    // --head comes first in the order of the operations, wherever it stands on the line.
    ReadCase{"HeadWinsAfter",
             prt_with_setting_mode("1.0.17", {.width = 0}),
             {"--read_head", "--head", "1"},
             "Setting width header...\n\tWidth correctly set to 80 mm.\n",
             {custom_width(1), kEnterSetting, write_width(0x31), kReadWidth, kLeaveSetting}},
    ReadCase{"HeadWinsBefore",
             prt_with_setting_mode("1.0.17", {.width = 1}),
             {"-H", "0", "--read_head"},
             "Setting width header...\n\tWidth correctly set to 56 mm.\n",
             {custom_width(0), kEnterSetting, write_width(0x30), kReadWidth, kLeaveSetting}},
    ReadCase{"LabelWins",
             prt_with_setting_mode("1.0.17", {.width = 1}),
             {"--read_head", "--label"},
             "",
             {{0x1D, 0x54}}}};

INSTANTIATE_TEST_SUITE_P(Cases, HeadWidthRead, testing::ValuesIn(kHeadWidthReadCases),
                         [](const testing::TestParamInfo<ReadCase>& param) {
                             return param.param.name;
                         });

TEST(HeadWidthRead, AFailedReadBackStillLeavesTheSettingMode) {
    Emulator emulator;
    DeviceSpec prt = prt_with_setting_mode("1.0.17", {.width = 1});
    // Sixth, not eighth as when setting the width: a read sends no custom command and no write
    // before it.
    prt.out_faults[6] = OutFault::Stall;  // the read-back request
    const int device = emulator.add_device(prt);
    const ToolRun run = run_tool(emulator, {"--read_head"});
    EXPECT_EQ(run.status, 0);
    // The failed request yields no width, which is reported as unknown, and the exit status stays
    // 0.
    EXPECT_EQ(after_identity(run.out),
              kReading + "**USB write failed!\tCurrent width is unknown.\n\n");
    const std::vector<Bytes> sent = bulk_out(emulator.events(device));
    // Keeps the iterator below from reaching back before the start of the list.
    ASSERT_GE(sent.size(), 3U);
    // The stalled request is recorded as well, so the three commands appear complete and the leave
    // command comes last.
    EXPECT_EQ(std::vector<Bytes>(sent.end() - 3, sent.end()), kReadInSettingMode);
}

}  // namespace
