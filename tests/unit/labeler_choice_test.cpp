// SPDX-License-Identifier: LGPL-2.1-or-later
#include "labeler_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "prn_aps.h"

namespace {

// Checks the steps that lead to a labeler: reading a hex identifier, filling in vendor and
// product, and choosing among listed devices by identifiers, serial and port. An identifier of -1
// means that none was given. The rule cases share one fixed listing, kListed, and name its entries
// by device number. A choice carries the attempts to open in turn, and the fitting candidates
// behind them.
struct IdCase {
    const char* text;
    gint32 id;
};

class HexIdentifier : public testing::TestWithParam<IdCase> {};

TEST_P(HexIdentifier, KeepsTheLow32Bits) {
    EXPECT_EQ(prt::hex_identifier(GetParam().text), GetParam().id);
}

// Reading stops at the first character that is not hex, so "19dbz" gives 0x19DB and "xyz" gives 0.
// 100001ad4 needs 33 bits and loses the top one; ffffffff becomes -1.
const IdCase kHexIdentifierCases[] = {IdCase{"1ad4", 0x1AD4}, IdCase{"0x2AAF", 0x2AAF},
                                      IdCase{" 11", 0x11},    IdCase{"-1", -1},
                                      IdCase{"ffffffff", -1}, IdCase{"100001ad4", 0x1AD4},
                                      IdCase{"xyz", 0},       IdCase{"19dbz", 0x19DB}};

INSTANTIATE_TEST_SUITE_P(Texts, HexIdentifier, testing::ValuesIn(kHexIdentifierCases));

struct ChoiceCase {
    gint32 vendor, device;
    prt::DeviceChoice expected;
};

class ChooseIdentifiers : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseIdentifiers, KnownVendorsDefaultTheirProduct) {
    const prt::DeviceChoice got = prt::choose_identifiers(GetParam().vendor, GetParam().device);
    EXPECT_EQ(got.vendor_id, GetParam().expected.vendor_id);
    EXPECT_EQ(got.device_id, GetParam().expected.device_id);
    EXPECT_EQ(got.search, GetParam().expected.search);
}

// Without a vendor the result is the APS pair with the search on, whatever product was given. An
// unknown vendor has no default product, so -1 stays.
const ChoiceCase kChooseIdentifiersCases[] = {
    ChoiceCase{-1, -1, {0x1AD4, 0x0011, TRUE}},
    ChoiceCase{-1, 0x5562, {0x1AD4, 0x0011, TRUE}},  // --device alone: ignored
    ChoiceCase{0x1AD4, -1, {0x1AD4, 0x0011, FALSE}},
    ChoiceCase{0x2AAF, -1, {0x2AAF, 0x5562, FALSE}},
    ChoiceCase{0x2AAF, 0x1234, {0x2AAF, 0x1234, FALSE}},
    ChoiceCase{0x19DB, 0x4FDD, {0x19DB, 0x4FDD, FALSE}},
    ChoiceCase{0x1234, -1, {0x1234, -1, FALSE}}};

INSTANTIATE_TEST_SUITE_P(Choices, ChooseIdentifiers, testing::ValuesIn(kChooseIdentifiersCases));

using prt::Candidate;
using prt::ChoiceStatus;

// The helpers fix the bus and the identifiers of a family; the device number must be unique within
// kListed, since the cases tell entries apart by it.
Candidate aps(guint8 device, const char* serial, const char* port) {
    return Candidate{1, device, 0x1AD4, 0x0011, APS_KIND_APS, serial, port};
}
Candidate prt_printer(guint8 device, const char* serial, const char* port) {
    return Candidate{1, device, 0x2AAF, 0x5562, APS_KIND_PRT, serial, port};
}
Candidate gebe(guint8 device, const char* serial, const char* port) {
    return Candidate{1, device, 0x19DB, 0x4FDD, APS_KIND_GEBE, serial, port};
}

// The listing, in libusb's order: a PRT before the APS, serial X1 on both.
const std::vector<Candidate> kListed{
    prt_printer(2, "X1", "1-1"), aps(3, "X1", "1-2"),   prt_printer(4, "P2", "1-3"),
    gebe(5, "G1", "1-4"),        aps(6, "A2", "1-5.1"),
};

struct RuleCase {
    const char* name;
    gint32 vendor;
    gint32 device;
    prt::Selector selector;
    ChoiceStatus status;
    std::vector<int> attempts;  // listed device numbers to open in turn; 0 for none listed
    std::vector<int> fitting;
};

class ChooseLabeler : public testing::TestWithParam<RuleCase> {};

TEST_P(ChooseLabeler, AppliesOrderSelectorsAndAmbiguity) {
    const RuleCase& c = GetParam();
    const prt::Choice choice = prt::choose_labeler(kListed, c.vendor, c.device, c.selector);
    EXPECT_EQ(choice.status, c.status);
    std::vector<int> attempts;
    attempts.reserve(choice.attempts.size());
    for (const prt::Attempt& attempt : choice.attempts) {
        // 0 marks an attempt with no listed device, so no entry of kListed may have that number.
        attempts.push_back(attempt.device ? attempt.device->device : 0);
    }
    std::vector<int> fitting;
    fitting.reserve(choice.fitting.size());
    for (const Candidate& candidate : choice.fitting) {
        fitting.push_back(candidate.device);
    }
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(fitting, c.fitting);
}

// Candidates fit by family, not by listing order: 3 and 6 are the APS, then 2 and 4 the PRT,
// though 2 is listed first. Several fitting devices are ambiguous only when a serial or port was
// asked for; otherwise the first of each family is tried. Naming the vendor narrows the list
// first, so serial X1 is then no longer ambiguous.
const RuleCase kChooseLabelerCases[] = {
    // The search tries the first listed APS, then the first listed PRT.
    RuleCase{"SearchFirstOfEachFamily", -1, -1, {}, ChoiceStatus::Chosen, {3, 2}, {3, 6, 2, 4}},
    RuleCase{"NamedFamily", 0x2AAF, -1, {}, ChoiceStatus::Chosen, {2}, {2, 4}},
    RuleCase{"VendorLibraryFamily", 0x19DB, 0x4FDD, {}, ChoiceStatus::Chosen, {5}, {5}},
    RuleCase{"NamedButAbsent", 0x2AAF, 0x1234, {}, ChoiceStatus::NotFound, {0}, {}},
    RuleCase{"ForeignVendor", 0x1234, 0x5678, {}, ChoiceStatus::NotFound, {0}, {}},
    // One serial on an APS and a PRT names two labelers: nothing is chosen.
    RuleCase{"SerialOnTwoFamilies", -1, -1, {"X1", {}}, ChoiceStatus::Ambiguous, {}, {3, 2}},
    RuleCase{"SerialOnTwoFamiliesNamed", 0x2AAF, -1, {"X1", {}}, ChoiceStatus::Chosen, {2}, {2}},
    RuleCase{"PortPicksOne", -1, -1, {{}, "1-2"}, ChoiceStatus::Chosen, {3}, {3}},
    RuleCase{"SerialAndPort", -1, -1, {"X1", "1-1"}, ChoiceStatus::Chosen, {2}, {2}},
    RuleCase{"SerialOfTheLaterFamily", -1, -1, {"P2", {}}, ChoiceStatus::Chosen, {4}, {4}},
    RuleCase{"GebeNotSearched", -1, -1, {"G1", {}}, ChoiceStatus::NotFound, {0}, {}},
    RuleCase{"GebeBySerial", 0x19DB, 0x4FDD, {"G1", {}}, ChoiceStatus::Chosen, {5}, {5}},
    RuleCase{"NoSuchPort", -1, -1, {{}, "2-1"}, ChoiceStatus::NotFound, {0}, {}},
};

INSTANTIATE_TEST_SUITE_P(Rules, ChooseLabeler, testing::ValuesIn(kChooseLabelerCases),
                         [](const testing::TestParamInfo<RuleCase>& param) {
                             // Shown as part of the test's name, so letters and digits only, and
                             // no name twice.
                             return param.param.name;
                         });

TEST(ChooseLabeler, EmptyListingFindsNothing) {
    const prt::Choice choice = prt::choose_labeler({}, -1, -1, {});
    EXPECT_EQ(choice.status, ChoiceStatus::NotFound);
    // With no selector the search keeps one attempt for each family even when nothing is listed,
    // the PRT last. The searches by serial or port above leave a single attempt when nothing fits.
    // The size is asserted first because back() needs an element.
    ASSERT_EQ(choice.attempts.size(), 2U);
    EXPECT_EQ(choice.attempts.back().vendor_id, 0x2AAF);
}

}  // namespace
