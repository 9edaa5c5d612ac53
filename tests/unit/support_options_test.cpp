// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-support's command line: selectors kept as given, the recorded run's arguments,
// and the lines that refuse one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "held_value.h"
#include "support_options.h"

namespace {

using qmr::test::held;

// Only the first -- separates; the second one belongs to the run and is passed on, as is the -s
// after it. A selector joined by = is split into option and value, so --serial=P 1 and --serial
// followed by P 1 look the same to whoever reads the selectors. The space in the value does not
// split it further.
TEST(SupportOptions, SelectorsInTheirOrderAndTheRunAfterTheSeparator) {
    const support::ParsedOptions parsed = support::parse_support_options(
        {"--port", "1-1.2", "--serial=P 1", "--vendor", "2aaf", "--device=5562", "--keep-serials",
         "--output", "/tmp/a.tar.gz", "--record", "--", "--write", "1d 49 44", "--", "-s"});
    // Stops here on a refusal, with the error line in the output, so that the checks below have
    // options to read.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_EQ(held(parsed.options).selectors,
              (std::vector<std::string>{"--port", "1-1.2", "--serial", "P 1", "--vendor", "2aaf",
                                        "--device", "5562"}));
    EXPECT_TRUE(held(parsed.options).keep_serials);
    EXPECT_EQ(held(parsed.options).output, "/tmp/a.tar.gz");
    EXPECT_TRUE(held(parsed.options).record);
    EXPECT_EQ(held(parsed.options).record_arguments,
              (std::vector<std::string>{"--write", "1d 49 44", "--", "-s"}));
}

TEST(SupportOptions, NothingGivenIsTheDefaultArchiveWithoutARun) {
    const support::ParsedOptions parsed = support::parse_support_options({});
    ASSERT_TRUE(parsed.options.has_value());
    EXPECT_TRUE(held(parsed.options).selectors.empty());
    EXPECT_FALSE(held(parsed.options).keep_serials);
    // An empty name stands for no --output given. It cannot be confused with a given one, since
    // --output= is refused below.
    EXPECT_EQ(held(parsed.options).output, "");
    EXPECT_FALSE(held(parsed.options).record);
}

// With nothing to pass on, the recorded run is the identification.
TEST(SupportOptions, ARecordWithoutArgumentsIsTheIdentification) {
    // Both spellings must give the same result: a separator with nothing after it is no error and
    // adds no empty argument.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--record"}, std::vector<std::string>{"--record", "--"}}) {
        const support::ParsedOptions parsed = support::parse_support_options(arguments);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
        EXPECT_TRUE(held(parsed.options).record);
        EXPECT_TRUE(held(parsed.options).record_arguments.empty());
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

// A refusal gives no options at all, not a partly filled set, and the error is compared whole, so
// a change of wording has to be made here too.
TEST_P(Refused, WithOneLine) {
    const support::ParsedOptions parsed = support::parse_support_options(GetParam().arguments);
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.error, GetParam().error);
}

// Shared by the long option, the short one and the one inside a group of flags, which must be
// refused alike.
constexpr const char* kCalibrate =
    "--calibrate cannot be recorded: its dialogue with the operator cannot be replayed";

constexpr const char* kOutput =
    "--output cannot be recorded: a replay must not write a file the archive names";

// Before the separator an empty --output= lacks its file name, but after it the option itself is
// refused, whatever its value. In -lc the c is found among grouped flags. The number in the UTF-8
// errors counts from 1 after the separator: in --write, 1d, \xe2\x82 the broken text is argument
// 3. It is broken because \xe2 opens a sequence of three bytes and only two are there.
const RefusedCase kRefusedCases[] = {
    {"ArgumentsWithoutRecord",
     {"--", "--label"},
     "the arguments after -- are for a recorded run: give --record before --"},
    {"StrayArgument", {"--label"}, "Unknown option --label"},
    {"StrayWord", {"label"}, "unexpected argument label (the tool's arguments follow --record --)"},
    {"EmptyOutput", {"--output="}, "--output needs a file name"},
    {"EmptySerial", {"--serial="}, "--serial needs a value"},
    {"Calibrate", {"--record", "--", "--calibrate"}, kCalibrate},
    {"CalibrateShort", {"--record", "--", "-c"}, kCalibrate},
    {"CalibrateAmongShortFlags", {"--record", "--", "-lc"}, kCalibrate},
    {"Output", {"--record", "--", "--list", "--output", "list.txt"}, kOutput},
    {"OutputWithValue", {"--record", "--", "--output=list.txt", "--list"}, kOutput},
    {"OutputEmptyValue", {"--record", "--", "--output="}, kOutput},
    // The recorded arguments and the selectors reach the manifest, which is JSON text.
    {"SerialNotUtf8", {"--serial", "ok\xff"}, "the value of --serial is not valid UTF-8"},
    {"PortNotUtf8", {"--port=1-\xc3"}, "the value of --port is not valid UTF-8"},
    {"RecordedNotUtf8",
     {"--keep-serials", "--record", "--", "--serial", "\xff"},
     "argument 2 after -- is not valid UTF-8: the archive records the arguments as text"},
    {"RecordedTruncatedSequence",
     {"--record", "--", "--write", "1d", "\xe2\x82"},
     "argument 3 after -- is not valid UTF-8: the archive records the arguments as text"},
};

INSTANTIATE_TEST_SUITE_P(Lines, Refused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& param) {
                             return param.param.name;
                         });

// Text beyond ASCII is passed on byte for byte, whatever the locale.
TEST(SupportOptions, KeepsUtf8SelectorsAndArgumentsAsGiven) {
    // A \x escape takes in as many hex digits as follow it. These literals work because the next
    // characters, r, t and the space, are none; a letter from a to f there would need a split
    // literal.
    const support::ParsedOptions parsed =
        support::parse_support_options({"--serial", "S\xc3\xa9rie \xe2\x82\xac", "--record", "--",
                                        "--serial", "\xc3\xa9t\xc3\xa9"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_EQ(held(parsed.options).selectors,
              (std::vector<std::string>{"--serial", "S\xc3\xa9rie \xe2\x82\xac"}));
    EXPECT_EQ(held(parsed.options).record_arguments,
              (std::vector<std::string>{"--serial", "\xc3\xa9t\xc3\xa9"}));
}

// The label-length calibration is a plain operation; only the dialogue is refused.
TEST(SupportOptions, RecordsCalibratePrt) {
    // An empty string means that the run may be recorded. The option names have to be compared in
    // full and by letter case: --calibrate_prt begins with the refused --calibrate, and -C differs
    // from the refused -c only in case.
    EXPECT_EQ(support::unrecordable({"--calibrate_prt", "2"}), "");
    EXPECT_EQ(support::unrecordable({"-C", "2", "--write", "1d 49 44"}), "");
}

}  // namespace
