// SPDX-License-Identifier: LGPL-2.1-or-later
#include "run_flow.h"

#include <gtest/gtest.h>

namespace {

// Checks how hexadecimal text becomes a 32-bit identifier and how a vendor and product pair
// settles which device to use. Missing identifiers are filled in for two vendors, and search is
// set only when no vendor was given.
struct IdCase {
    const char* text;
    gint32 id;
};

class HexIdentifier : public testing::TestWithParam<IdCase> {};

TEST_P(HexIdentifier, KeepsTheLow32Bits) {
    EXPECT_EQ(prt::hex_identifier(GetParam().text), GetParam().id);
}

// Reading stops at the first character that is no hex digit, so "19dbz" gives 0x19DB and "xyz"
// gives 0. Larger values lose their upper bits: 0x100001ad4 becomes 0x1AD4, and ffffffff becomes
// -1 as a signed number, the value that stands for "not given" below.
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

// -1 means not given. A vendor without a known default keeps -1 as its product.
const ChoiceCase kChooseIdentifiersCases[] = {
    ChoiceCase{-1, -1, {0x1AD4, 0x0011, TRUE}},
    ChoiceCase{-1, 0x5562, {0x1AD4, 0x0011, TRUE}},  // --device alone: ignored
    ChoiceCase{0x1AD4, -1, {0x1AD4, 0x0011, FALSE}},
    ChoiceCase{0x2AAF, -1, {0x2AAF, 0x5562, FALSE}},
    ChoiceCase{0x2AAF, 0x1234, {0x2AAF, 0x1234, FALSE}},
    ChoiceCase{0x19DB, 0x4FDD, {0x19DB, 0x4FDD, FALSE}},
    ChoiceCase{0x1234, -1, {0x1234, -1, FALSE}}};

INSTANTIATE_TEST_SUITE_P(Choices, ChooseIdentifiers, testing::ValuesIn(kChooseIdentifiersCases));

}  // namespace
