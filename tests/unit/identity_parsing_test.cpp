// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identity_parsing.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Checks the parsing of identity answers: buffer bytes to text, text to fields, and fields to
// version numbers. A PRT version has three dotted fields; an APS answer has a name, eight spaces
// and a version of two fields. The tables say whether a version is expected, and the tests compare
// its numbers only when one was parsed.
std::vector<guint8> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(IdentityText, StopsAtTheFirstZeroByte) {
    // The explicit length 8 carries the zero byte and "junk" into the string; without it the
    // literal would end at the zero.
    EXPECT_EQ(prt::identity_text(bytes_of(std::string("PRT\0junk", 8))), "PRT");
}

TEST(IdentityText, DropsOnlyOneLeadingUnderscore) {
    EXPECT_EQ(prt::identity_text(bytes_of("__name")), "_name");
    EXPECT_EQ(prt::identity_text(bytes_of(std::string("_\0", 2))), "");
}

TEST(IdentityText, NeverReadsPastTheBuffer) {
    std::array<guint8, 64> full{};
    full.fill('A');
    EXPECT_EQ(prt::identity_text(full), std::string(64, 'A'));
    // The dropped underscore leaves 63 of the 64 bytes.
    full[0] = '_';
    EXPECT_EQ(prt::identity_text(full), std::string(63, 'A'));
}

TEST(SplitAll, FollowsEveryOccurrence) {
    using V = std::vector<std::string>;
    EXPECT_EQ(prt::split_all("", "."), V{});
    EXPECT_EQ(prt::split_all("1..2", "."), (V{"1", "", "2"}));
    // Sixteen spaces are two separators side by side, with an empty field between them.
    EXPECT_EQ(prt::split_all("a" + std::string(16, ' ') + "b", "        "), (V{"a", "", "b"}));
}

struct FirmwareCase {
    std::string text;
    bool valid;
    prt::PrtFirmware firmware;
};

class PrtFirmware : public testing::TestWithParam<FirmwareCase> {};

TEST_P(PrtFirmware, NeedsExactlyThreeFields) {
    const auto parsed = prt::parse_prt_firmware(GetParam().text);
    ASSERT_EQ(parsed.has_value(), GetParam().valid);
    if (parsed) {
        EXPECT_EQ(parsed->major, GetParam().firmware.major);
        EXPECT_EQ(parsed->minor, GetParam().firmware.minor);
        EXPECT_EQ(parsed->revision, GetParam().firmware.revision);
    }
}

// Each field is read as a leading integer: " 2" skips the blank, "+4x" stops at the x, and "A" or
// an empty field gives 0. 4294967313 is 2^32 + 17, so its low 32 bits are 17.
const FirmwareCase kPrtFirmwareCases[] = {
    FirmwareCase{"1.0.17", true, {1, 0, 17}},
    FirmwareCase{"01.00.016", true, {1, 0, 16}},
    FirmwareCase{"A.B.C", true, {0, 0, 0}},
    FirmwareCase{" 2.-3.+4x", true, {2, -3, 4}},
    FirmwareCase{"1..", true, {1, 0, 0}},
    FirmwareCase{"4294967313.0.0", true, {17, 0, 0}},  // low 32 bits
    FirmwareCase{"10.4", false, {}},
    FirmwareCase{"1.0.16.2", false, {}},
    FirmwareCase{"", false, {}}};

INSTANTIATE_TEST_SUITE_P(Versions, PrtFirmware, testing::ValuesIn(kPrtFirmwareCases));

struct ApsCase {
    std::string text;
    std::string device;
    bool has_firmware;
    prt::ApsFirmware firmware;
};

class ApsIdentity : public testing::TestWithParam<ApsCase> {};

TEST_P(ApsIdentity, NameAndVersionArePartedByEightSpaces) {
    const prt::ApsIdentity identity = prt::parse_aps_identity(GetParam().text);
    EXPECT_EQ(identity.device, GetParam().device);
    ASSERT_EQ(identity.firmware.has_value(), GetParam().has_firmware);
    if (identity.firmware) {
        EXPECT_EQ(identity.firmware->major, GetParam().firmware.major);
        EXPECT_EQ(identity.firmware->revision, GetParam().firmware.revision);
    }
}

const std::string k8(8, ' ');

// A ninth space stays with the version, where it is skipped. Sixteen spaces make three fields, so
// the whole text becomes the name. With "1.36.2" the name is still split off, but three version
// fields give no firmware.
const ApsCase kApsIdentityCases[] = {
    ApsCase{"MRS" + k8 + "1.36", "MRS", true, {1, 36}},
    ApsCase{"MRS" + k8 + "1.05", "MRS", true, {1, 5}},
    ApsCase{"MRS" + k8 + " 1.37", "MRS", true, {1, 37}},  // nine spaces
    ApsCase{"MRS" + k8 + k8 + "1.36", "MRS" + k8 + k8 + "1.36", false, {}},
    ApsCase{"MRS 1.36", "MRS 1.36", false, {}},
    ApsCase{"MRS" + k8 + "1.36.2", "MRS", false, {}},
    ApsCase{"", "", false, {}}};

INSTANTIATE_TEST_SUITE_P(Answers, ApsIdentity, testing::ValuesIn(kApsIdentityCases));

}  // namespace
