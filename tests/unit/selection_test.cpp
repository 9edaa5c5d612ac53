// SPDX-License-Identifier: LGPL-2.1-or-later
// Choosing one labeler: port paths, the selectors and the marks on serial numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prn_aps.h"
#include "selection.h"
#include "usb_port_path.h"

namespace {

using prt::Candidate;
using prt::Selector;

// A text and whether it is a port path; the same verdict is expected of all three functions the
// test calls.
struct PathCase {
    const char* text;
    bool valid;
};

class PortPath : public testing::TestWithParam<PathCase> {};

TEST_P(PortPath, IsBusDashPortsInDecimal) {
    const PathCase& c = GetParam();
    EXPECT_EQ(prn_aps::valid_port_path(c.text), c.valid) << c.text;
    // This one returns a gboolean, an integer type, so it is compared with FALSE to get a bool for
    // EXPECT_EQ.
    EXPECT_EQ(aps_valid_port_path(c.text) != FALSE, c.valid) << c.text;
    EXPECT_EQ(prt::valid_port_selector(c.text), c.valid) << c.text;
}

// A path is a bus number, a dash and one to seven port numbers joined by dots; each number runs
// from 1 to 255 without a leading zero. "1-1.2.3.4.5.6.7" has seven ports and passes, one more
// fails. The whole text has to match, so signs, spaces, a trailing line feed and an interface
// suffix such as ":1.0" are refused.
const PathCase kPortPathCases[] = {PathCase{"1-1", true},
                                   PathCase{"1-1.2", true},
                                   PathCase{"3-10.4.1", true},
                                   PathCase{"255-255", true},
                                   PathCase{"1-1.2.3.4.5.6.7", true},
                                   PathCase{"1-1.2.3.4.5.6.7.1", false},
                                   PathCase{"256-1", false},
                                   PathCase{"1-256", false},
                                   PathCase{"0-1", false},
                                   PathCase{"1-0", false},
                                   PathCase{"01-1", false},
                                   PathCase{"1-01", false},
                                   PathCase{"1", false},
                                   PathCase{"1-", false},
                                   PathCase{"-1", false},
                                   PathCase{"1-1.", false},
                                   PathCase{"1-.1", false},
                                   PathCase{"1--1", false},
                                   PathCase{"1-1:1.0", false},
                                   PathCase{"usb1", false},
                                   PathCase{"+1-1", false},
                                   PathCase{" 1-1", false},
                                   PathCase{"1-1 ", false},
                                   PathCase{"", false},
                                   PathCase{"1-1\n", false}};

INSTANTIATE_TEST_SUITE_P(Texts, PortPath, testing::ValuesIn(kPortPathCases));

// The two functions called here must answer a null pointer with no instead of reading it.
TEST(PortPath, NullIsNoPath) {
    EXPECT_FALSE(aps_valid_port_path(nullptr));
    EXPECT_FALSE(prt::valid_port_selector(nullptr));
}

// A single space is accepted, since only null and the empty text are refused.
TEST(SerialSelector, MustNotBeEmpty) {
    EXPECT_TRUE(prt::valid_serial_selector("A"));
    EXPECT_TRUE(prt::valid_serial_selector(" "));
    EXPECT_FALSE(prt::valid_serial_selector(""));
    EXPECT_FALSE(prt::valid_serial_selector(nullptr));
}

Candidate prt(guint8 device, std::optional<std::string> serial, std::optional<std::string> port) {
    return Candidate{1, device, 0x2AAF, 0x5562, APS_KIND_PRT, std::move(serial), std::move(port)};
}

// The later tests rely on these entries by device number and position. Serial A is shared by
// devices 2 and 4 of one kind, B by devices 3 and 6 of different kinds, and device 5 has neither
// serial nor port.
const std::vector<Candidate> kAttached{
    prt(2, "A", "1-1"),
    prt(3, "B", "1-2"),
    prt(4, "A", "1-3.1"),
    prt(5, std::nullopt, std::nullopt),  // sysfs did not tell
    Candidate{1, 6, 0x1AD4, 0x0011, APS_KIND_APS, "B", "1-4"},
};

struct FitCase {
    const char* name;
    guint16 vendor;
    guint16 product;
    Selector selector;
    std::vector<int> devices;  // device numbers that fit
};

class Fitting : public testing::TestWithParam<FitCase> {};

// Compares device numbers as a sequence, so the result must also keep the order of kAttached.
TEST_P(Fitting, KeepsTheDevicesEverySelectorAccepts) {
    const FitCase& c = GetParam();
    std::vector<int> found;
    for (const Candidate& candidate : prt::fitting(kAttached, c.vendor, c.product, c.selector)) {
        found.push_back(candidate.device);
    }
    EXPECT_EQ(found, c.devices);
}

// Vendor and product are matched first, so serial B gives device 3 for one pair of ids and device
// 6 for the other. With both selectors set, one device has to satisfy both: A belongs to 2 and 4
// but port 1-2 to 3, so none is left. Texts must be equal in full: "a" is not "A", and "1-3" does
// not reach "1-3.1". Device 5 fits only without a selector.
const FitCase kFittingCases[] = {
    FitCase{"NoSelector", 0x2AAF, 0x5562, {}, {2, 3, 4, 5}},
    FitCase{"Serial", 0x2AAF, 0x5562, {"B", std::nullopt}, {3}},
    FitCase{"SharedSerial", 0x2AAF, 0x5562, {"A", std::nullopt}, {2, 4}},
    FitCase{"Port", 0x2AAF, 0x5562, {std::nullopt, "1-3.1"}, {4}},
    FitCase{"Both", 0x2AAF, 0x5562, {"A", "1-3.1"}, {4}},
    FitCase{"BothOfTwoDevices", 0x2AAF, 0x5562, {"A", "1-2"}, {}},
    FitCase{"OtherKind", 0x1AD4, 0x0011, {"B", std::nullopt}, {6}},
    FitCase{"CaseMatters", 0x2AAF, 0x5562, {"a", std::nullopt}, {}},
    FitCase{"PrefixIsNoMatch", 0x2AAF, 0x5562, {std::nullopt, "1-3"}, {}}};

INSTANTIATE_TEST_SUITE_P(Selectors, Fitting, testing::ValuesIn(kFittingCases),
                         [](const testing::TestParamInfo<FitCase>& param) {
                             return param.param.name;
                         });

TEST(Selector, Describes) {
    // A space is written as \x20, so a serial with spaces stays one word in the message.
    EXPECT_EQ((Selector{"A b", std::nullopt}.describe()), "--serial A\\x20b");
    EXPECT_EQ((Selector{std::nullopt, "1-2"}.describe()), "--port 1-2");
    EXPECT_EQ((Selector{"S", "1-2"}.describe()), "--serial S --port 1-2");
    EXPECT_FALSE(Selector{}.any());
}

// Adds two blank serials and a pair with serial C, of which one is no labeler, to the five
// attached devices.
TEST(SerialMarks, SharedAmongLabelersEmptyWhenAbsentOrBlank) {
    std::vector<Candidate> attached = kAttached;
    attached.push_back(prt(7, "", "1-5"));
    attached.push_back(prt(8, "", "1-6"));
    attached.push_back(Candidate{1, 9, 0x2AAF, 0x0001, APS_KIND_UNKNOWN, "C", "1-7"});
    attached.push_back(prt(10, "C", "1-8"));
    // Indexed like attached. Serial B counts as shared although its two labelers differ in kind.
    // Missing and blank serials are not shared, not even the two blank ones with each other.
    // Device 10 at index 8 is unmarked, because the other C has kind unknown.
    const std::vector<bool> shared{true, true, true, false, true, false, false, false, false};
    // True for index 3, whose serial is missing, and for 5 and 6, whose serials are blank.
    const std::vector<bool> empty{false, false, false, true, false, true, true, false, false};
    for (std::size_t i = 0; i < attached.size(); ++i) {
        EXPECT_EQ(prt::serial_shared(attached, i), shared[i]) << i;
        EXPECT_EQ(prt::serial_empty(attached[i]), empty[i]) << i;
    }
}

TEST(Place, NamesPortPlaceAndSerialSafely) {
    // The expected "A\x201" is A, the escaped space \x20 and the digit 1.
    EXPECT_EQ(prt::place_text(prt(2, "A 1", "1-1.2")),
              "2aaf:5562 at port 1-1.2 (bus 1, device 2, serial A\\x201)");
    // A port or serial that is not known is shown as "-".
    EXPECT_EQ(prt::place_text(prt(5, std::nullopt, std::nullopt)),
              "2aaf:5562 at port - (bus 1, device 5, serial -)");
    EXPECT_EQ(prt::places_text({}), "none");
}

TEST(Place, FindsByBusAndDevice) {
    const std::optional<prt::Candidate> found = prt::at_place(kAttached, 1, 4);
    ASSERT_TRUE(found.has_value());
    // The check does not follow gtest's ASSERT_TRUE.
    EXPECT_EQ(found->port, "1-3.1");  // NOLINT(bugprone-unchecked-optional-access)
    // The device number alone is not enough: device 4 exists on bus 1, but not on bus 2.
    EXPECT_FALSE(prt::at_place(kAttached, 2, 4).has_value());
}

}  // namespace
