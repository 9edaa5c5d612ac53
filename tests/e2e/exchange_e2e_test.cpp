// SPDX-License-Identifier: LGPL-2.1-or-later
// The operator's hex command, the identity queries of both makes, and device faults.
#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

using namespace e2e;

// Runs the tool against emulated USB devices and compares its exit status, standard output and
// log, as well as the transfers the device recorded. A test fills in a DeviceSpec, adds it to an
// Emulator, starts the tool with run_tool and then reads the events back through the number
// add_device returned. The spec must be complete before add_device, and the events are read once
// the tool has ended. The tables feed parameterized suites for --write, its failures and the
// identity block. Single tests cover claiming, flushing and unknown vendors.
const std::string kApsBlock = "\tManufacturer: APS\n\tDevice: APS MRS-TP\n\tFirmware: 1.36\n\n";

struct WriteCase {
    std::string name;
    // Passed to --write as a single argument and expected back unchanged between "Data <" and ">",
    // however its fields were parsed.
    std::string text;
    // Serves twice: as the command the scripted answer belongs to, and as the exact bytes expected
    // in the second bulk OUT transfer.
    Bytes sent;
    std::vector<Piece> answer;
    // Holds no line feed of its own. Empty stands for no answer, which leaves an empty line at the
    // end of the output.
    std::string answer_line;
};

class WriteExchange : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteExchange, SendsTheFieldsAndShowsTheAnswer) {
    const WriteCase& c = GetParam();
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    aps.replies.push_back(Reply{c.sent, c.answer});
    const int device = emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"--write", c.text});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("1ad4:0011") + kApsBlock + "Writing data to device...\n\tData <" +
                           c.text + "> written.\n" + c.answer_line + "\n");
    const std::vector<Bytes> sent = bulk_out(emulator.events(device));
    // The identity query is the first transfer, so exactly two means that the whole command went
    // out in one piece. The assertion also guards the index below.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[1], c.sent);
    EXPECT_TRUE(run.log.empty());
}

// LenientFields shows the parsing rules: "0x1B  -1 zz 123" splits at single spaces into five
// fields. The 0x prefix is accepted, the empty field between the two spaces gives 00, -1 wraps to
// FF, letters that are no hex digits give 00, and 123 keeps its low byte, 23. In the silence case
// the late FF is missing from the answer because reading ends at the first read that times out.
const WriteCase kWriteExchangeCases[] = {
    WriteCase{"ThreeBytesInTwoPieces",
              "1d 54",
              {0x1D, 0x54},
              {Piece{{0x01, 0xAB}}, Piece{{0xFF}}},
              "\tAnswer: < 0x01 0xab 0xff >\n"},
    WriteCase{"APieceAfterTheSilenceIsNotPartOfTheAnswer",
              "1d 54",
              {0x1D, 0x54},
              {Piece{{0x01, 0xAB}}, Piece{{0xFF}, Arrival::AfterTimedOutRead}},
              "\tAnswer: < 0x01 0xab >\n"},
    WriteCase{"NoAnswer", "1b 40", {0x1B, 0x40}, {}, ""},
    WriteCase{"LenientFields",
              "0x1B  -1 zz 123",
              {0x1B, 0x00, 0xFF, 0x00, 0x23},
              {Piece{{0x00}}},
              "\tAnswer: < 0x00 >\n"},
    WriteCase{"LongAnswerIsCutAtTheBuffer",
              "10 04 01",
              {0x10, 0x04, 0x01},
              {Piece{Bytes(40, 0x11)}, Piece{Bytes(40, 0x22)}},
              [] {
                  std::string line = "\tAnswer: < ";
                  // The answer is cut at 64 bytes: all 40 of the first piece and 24 of the second,
                  // whose last 16 never show. A space follows each byte, the last one too, so ">"
                  // can be added directly.
                  for (int i = 0; i < 64; ++i) {
                      line += i < 40 ? "0x11 " : "0x22 ";
                  }
                  return line + ">\n";
              }()}};

INSTANTIATE_TEST_SUITE_P(Cases, WriteExchange, testing::ValuesIn(kWriteExchangeCases),
                         [](const testing::TestParamInfo<WriteCase>& param) {
                             // GoogleTest builds the test's name from this, so names must be
                             // unique within the table and hold no spaces or punctuation.
                             return param.param.name;
                         });

// A plain TEST may share the suite's name because the parameterized tests are registered under the
// prefix "Cases/". An empty text gives no byte at all, unlike the empty field in LenientFields,
// which gives 00, so no second OUT transfer appears, not even one of length zero. The tool still
// reports the data as written.
TEST(WriteExchange, EmptyTextSendsNothingButStillReads) {
    Emulator emulator;
    const int device = emulator.add_device(aps_mechanism());
    const ToolRun run = run_tool(emulator, {"--write", ""});
    EXPECT_EQ(run.out,
              found("1ad4:0011") + kApsBlock + "Writing data to device...\n\tData <> written.\n\n");
    EXPECT_EQ(bulk_out(emulator.events(device)).size(), 1U);  // the identity query alone
}

struct FailedWrite {
    std::string name;
    // Applied to the command's transfer; the identity query before it succeeds.
    OutFault fault;
};

class WriteFailure : public testing::TestWithParam<FailedWrite> {};

// A failed write does not change the exit status and adds no log record. The failure text has no
// line feed, so the "Data" text follows it on the same line and still says "written". An empty
// answer line ends the output.
TEST_P(WriteFailure, ReportsOnTheDataLineAndEndsNormally) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    // OUT transfers are counted from 1: the identity query is 1, the command is 2.
    aps.out_faults[2] = GetParam().fault;
    emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"--write", "1d 54"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              found("1ad4:0011") + kApsBlock +
                  "Writing data to device...\n**USB write failed!\tData <1d 54> written.\n\n");
    EXPECT_TRUE(run.log.empty());
}

// All four kinds must give the same text, so the operator's output does not tell a short write
// from an unplugged device.
const FailedWrite kWriteFailureCases[] = {
    FailedWrite{"Stall", OutFault::Stall}, FailedWrite{"ShortWrite", OutFault::ShortWrite},
    FailedWrite{"Timeout", OutFault::Timeout}, FailedWrite{"Unplug", OutFault::Unplug}};

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure, testing::ValuesIn(kWriteFailureCases),
                         [](const testing::TestParamInfo<FailedWrite>& param) {
                             return param.param.name;
                         });

TEST(WriteExchange, AFailedAnswerReadIsLogged) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    // One byte does arrive before the device leaves. The expected output has no answer line, so a
    // partial answer is dropped when a later read fails; the failure appears in the log alone.
    aps.replies.push_back(Reply{{0x1D, 0x54}, {Piece{{0x01}}}});
    // Identification: flush (1), query reads (2); flush after it (1); the answer's second read.
    aps.unplug_at_in_transfer = 6;
    emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {"--write", "1d 54"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("1ad4:0011") + kApsBlock +
                           "Writing data to device...\n\tData <1d 54> written.\n\n");
    EXPECT_EQ(run.log, std::vector<std::string>{"PRT-Message: APS_RET [Read answer] = -16"});
}

// ---- identification ----

struct IdentityCase {
    std::string name;
    DeviceSpec device;
    // The text between the found line and the gated operation's output, including the empty line
    // that closes it.
    std::string block;
    // Compared as a whole, so an unexpected record fails the case too.
    std::vector<std::string> log;
    std::string gate;  // what --head (PRT) or --calibrate (APS) then prints
};

DeviceSpec prt_with(const std::string& firmware) {
    return prt_printer(firmware);
}

DeviceSpec aps_answering(const std::vector<Piece>& pieces) {
    DeviceSpec aps = aps_mechanism();
    // Replaces the replies the spec came with, so the pieces given here are the sole scripted
    // answer to the identity query 1B 49.
    aps.replies = {Reply{{0x1B, 0x49}, pieces}};
    return aps;
}

Bytes text_bytes(const std::string& text) {
    // Copies the characters without a terminating zero, so the tool has to find the end of the
    // text from the number of bytes received.
    return Bytes(text.begin(), text.end());
}

DeviceSpec prt_silent() {
    DeviceSpec prt = prt_printer();
    // The queries are still accepted, but nothing answers them. The tool then prints the labels
    // with empty texts, whereas failed writes print no labels at all.
    prt.replies.clear();
    return prt;
}

DeviceSpec prt_failing_writes() {
    DeviceSpec prt = prt_printer();
    // One stall for each of the printer's four identity queries, numbered from 1. The tool goes on
    // to the next query after a failure, which is why four equal log records are expected.
    for (int i = 1; i <= 4; ++i) {
        prt.out_faults[i] = OutFault::Stall;
    }
    return prt;
}

// The gap between model and revision in an APS answer. It must stay defined above the case table,
// which builds its strings from it while the file's objects are initialized in order of
// definition.
const std::string k8(8, ' ');
// The refusals of the two makes differ in one word, "on" for APS and "over" for PRT, so the two
// constants can't be merged.
const std::string kNotOnFirmwareApsLine =
    "This option is not available on this firmware version.\n";
const std::string kNotOverFirmwareLine =
    "This option is not available over this firmware version.\n";

class Identification : public testing::TestWithParam<IdentityCase> {};

TEST_P(Identification, PrintsTheBlockAndSetsTheFirmwareGate) {
    const IdentityCase& c = GetParam();
    Emulator emulator;
    emulator.add_device(c.device);
    // The make decides which gated option is tried: --head for the printer, --calibrate for the
    // mechanism.
    const bool prt = c.device.vendor_id == 0x2AAF;
    const ToolRun run = run_tool(emulator, {prt ? "--head" : "--calibrate", "1"});
    EXPECT_EQ(run.status, 0);
    // What the gated operation then does is shown by its own tests; here only its gate counts.
    const std::string expected = found(prt ? "2aaf:5562" : "1ad4:0011") + c.block + c.gate;
    // Compares a prefix, since the operation's further output belongs to other tests. If the
    // output is shorter than expected, substr returns what there is and the comparison fails with
    // both texts shown.
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
    EXPECT_EQ(run.log, c.log);
}

// Version fields are read as numbers: "01.00.016" becomes 1.0.16 and passes the gate, "1.05"
// becomes 1.5 and does not, and "A.B.C" becomes 0.0.0. A PRT version needs three fields and an APS
// one two; otherwise the Firmware line is left out and the gate stays shut. Eight or nine spaces
// separate an APS model from its revision, while sixteen leave everything in the model. One
// leading underscore is dropped. A full 64-byte answer needs no final zero, and later data is not
// appended.
const IdentityCase kIdentificationCases[] = {
    IdentityCase{"PrtLeadingZeros",
                 prt_with("01.00.016"),
                 "\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tFirmware: 1.0.16\n"
                 "\tSerial number: PRT2024001\n\n",
                 {},
                 "Setting width header...\n"},
    IdentityCase{"PrtTwoFields",
                 prt_with("10.4"),
                 "\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tSerial number: PRT2024001\n\n",
                 {},
                 kNotOverFirmwareLine},
    IdentityCase{"PrtFourFields",
                 prt_with("1.0.16.2"),
                 "\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tSerial number: PRT2024001\n\n",
                 {},
                 kNotOverFirmwareLine},
    IdentityCase{"PrtLetters",
                 prt_with("A.B.C"),
                 "\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tFirmware: 0.0.0\n"
                 "\tSerial number: PRT2024001\n\n",
                 {},
                 kNotOverFirmwareLine},
    IdentityCase{"PrtSilentGivesEmptyTexts",
                 prt_silent(),
                 "\tManufacturer: \n\tDevice: \n\tSerial number: \n\n",
                 {},
                 kNotOverFirmwareLine},
    IdentityCase{"PrtEveryQueryFails", prt_failing_writes(), "\n",
                 std::vector<std::string>(4, "PRT-Message: APS_RET [Write Get identity] = -14"),
                 kNotOverFirmwareLine},
    IdentityCase{"ApsInPieces",
                 // Both pieces come inside the silence: each goes to the next read.
                 aps_answering({Piece{text_bytes("APS MRS")}, Piece{text_bytes(k8 + "1.37")}}),
                 "\tManufacturer: APS\n\tDevice: APS MRS\n\tFirmware: 1.37\n\n",
                 {},
                 "Calibrating...\n"},
    IdentityCase{"ApsRevisionWithZero",
                 aps_answering({Piece{text_bytes("M" + k8 + "1.05")}}),
                 "\tManufacturer: APS\n\tDevice: M\n\tFirmware: 1.5\n\n",
                 {},
                 kNotOnFirmwareApsLine},
    IdentityCase{"ApsNineSpaces",
                 aps_answering({Piece{text_bytes("M" + k8 + " 1.36")}}),
                 "\tManufacturer: APS\n\tDevice: M\n\tFirmware: 1.36\n\n",
                 {},
                 "Calibrating...\n"},
    IdentityCase{"ApsSixteenSpaces",
                 aps_answering({Piece{text_bytes("M" + k8 + k8 + "1.36")}}),
                 "\tManufacturer: APS\n\tDevice: M" + k8 + k8 + "1.36\n\n",
                 {},
                 kNotOnFirmwareApsLine},
    IdentityCase{"ApsThreeVersionFields",
                 aps_answering({Piece{text_bytes("M" + k8 + "1.36.2")}}),
                 "\tManufacturer: APS\n\tDevice: M\n\n",
                 {},
                 kNotOnFirmwareApsLine},
    IdentityCase{"ApsTwoUnderscores",
                 aps_answering({Piece{text_bytes("__M")}}),
                 "\tManufacturer: APS\n\tDevice: _M\n\n",
                 {},
                 kNotOnFirmwareApsLine},
    IdentityCase{"ApsLoneUnderscore",
                 aps_answering({Piece{{0x5F, 0x00}}}),
                 "\tManufacturer: APS\n\tDevice: \n\n",
                 {},
                 kNotOnFirmwareApsLine},
    IdentityCase{"ApsFullBufferWithoutZero",
                 aps_answering({Piece{Bytes(64, 'N')}, Piece{text_bytes("more")}}),
                 "\tManufacturer: APS\n\tDevice: " + std::string(64, 'N') + "\n\n",
                 {},
                 kNotOnFirmwareApsLine}};

INSTANTIATE_TEST_SUITE_P(Cases, Identification, testing::ValuesIn(kIdentificationCases),
                         [](const testing::TestParamInfo<IdentityCase>& param) {
                             return param.param.name;
                         });

// ---- the device at opening ----

TEST(Opening, DetachesABoundKernelDriverAndLeavesItDetached) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    aps.kernel_driver_bound = true;
    const int device = emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {});
    EXPECT_EQ(run.status, 0);
    const std::vector<Event> events = emulator.events(device);
    // One detach and no attach: the kernel driver stays off after the tool has ended, although the
    // interface itself is claimed once and released once.
    ASSERT_EQ(of_kind(events, EventKind::DetachKernelDriver).size(), 1U);
    EXPECT_TRUE(of_kind(events, EventKind::AttachKernelDriver).empty());
    const std::vector<Event> claims = of_kind(events, EventKind::Claim);
    ASSERT_EQ(claims.size(), 1U);
    EXPECT_EQ(claims[0].status, 0);
    EXPECT_EQ(of_kind(events, EventKind::Release).size(), 1U);
}

TEST(Opening, ABusyNamedDeviceIsNotFound) {
    Emulator emulator;
    DeviceSpec prt = prt_printer();
    // The device is present but its interface can't be claimed. The tool reports that as not
    // found, with the printer's product id filled in because --vendor was given alone.
    prt.claim_busy = true;
    const int device = emulator.add_device(prt);
    const ToolRun run = run_tool(emulator, {"--vendor", "2aaf"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nDevice not found at 2aaf:5562.\n");
    // Without the claim nothing may be sent, not even an identity query.
    EXPECT_TRUE(bulk_out(emulator.events(device)).empty());
}

TEST(Opening, ABusyMechanismMakesTheSearchGoOnToThePrinter) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    // With no --vendor the tool searches. A refused claim counts as a miss, so the search goes on
    // to the next make instead of ending with an error.
    aps.claim_busy = true;
    emulator.add_device(aps);
    emulator.add_device(prt_printer());
    const ToolRun run = run_tool(emulator, {});
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 matches at the start alone, so this checks that the output begins with
    // the printer's found line.
    EXPECT_EQ(run.out.rfind(found("2aaf:5562"), 0), 0U) << run.out;
}

TEST(Opening, StaleInputIsDroppedBeforeTheFirstQuery) {
    Emulator emulator;
    DeviceSpec aps = aps_mechanism();
    // Three short writes and one that takes two packets: a flush that offered less room than a
    // packet would lose the rest of it in an overflow and leave the later writes for the query.
    const std::vector<Bytes> stale{bytes("STALE-0001"), bytes("STALE-0002"), Bytes(70, 0xEE),
                                   bytes("STALE-0003")};
    aps.pending_input = stale;
    const int device = emulator.add_device(aps);
    const ToolRun run = run_tool(emulator, {});
    EXPECT_EQ(run.out, found("1ad4:0011") + kApsBlock + "\n");
    const std::vector<Event> events = emulator.events(device);
    std::vector<Event> reads_before_query;
    for (const Event& event : events) {
        // The first OUT transfer is the identity query, so the reads collected before it are those
        // of the flush.
        if (event.kind == EventKind::BulkOut) {
            break;
        }
        if (event.kind == EventKind::BulkIn) {
            reads_before_query.push_back(event);
        }
    }
    // A packet per transfer, then the transfer that finds nothing ends the flush.
    const std::vector<Bytes> packets{stale[0], stale[1], Bytes(64, 0xEE), Bytes(6, 0xEE), stale[3]};
    // The four stale writes make five packets, since 70 bytes split into 64 and 6; with the final
    // empty read that is six transfers.
    ASSERT_EQ(reads_before_query.size(), packets.size() + 1);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(reads_before_query[i].data, packets[i]);
        EXPECT_EQ(reads_before_query[i].status, 0);
    }
    EXPECT_TRUE(reads_before_query.back().data.empty());
}

TEST(Identification, AnUnknownVendorGetsANoticeAndNoQuery) {
    Emulator emulator;
    // A mechanism under foreign ids, so the vendor id alone makes the tool skip identification.
    DeviceSpec other = aps_mechanism();
    other.vendor_id = 0x1234;
    other.product_id = 0x0001;
    const int device = emulator.add_device(other);
    const ToolRun run = run_tool(emulator, {"--vendor", "1234", "--device", "1", "--label"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("1234:0001") + "\tUnknown vendor id <1234>.\n\n\n");
    // The label command is the single transfer: --label needs no known make, and no query was
    // tried.
    EXPECT_EQ(bulk_out(emulator.events(device)), std::vector<Bytes>{Bytes({0x1D, 0x54})});
}

TEST(Identification, QueriesThePrinterItemsInOrder) {
    Emulator emulator;
    const int device = emulator.add_device(prt_printer());
    (void)run_tool(emulator, {});
    // The item codes are not in ascending order. Tests that place a fault at a transfer number
    // rely on there being four queries, which makes 5 the first transfer of the operation itself.
    EXPECT_EQ(bulk_out(emulator.events(device)),
              (std::vector<Bytes>{
                  {0x1D, 0x49, 0x42}, {0x1D, 0x49, 0x43}, {0x1D, 0x49, 0x41}, {0x1D, 0x49, 0x44}}));
}

}  // namespace
