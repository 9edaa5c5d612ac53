// SPDX-License-Identifier: LGPL-2.1-or-later
// Serial numbers out of a support archive: the masks themselves, and each member's form of a
// serial number (umockdev's description, its ioctl trace, what the tool printed, the listing,
// the arguments), long and short serials, several at once, hostile bytes, and --keep-serials.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "held_value.h"
#include "serial_mask.h"

namespace {

using qmr::test::held;

using support::MaskTable;

// EXPECT_TRUE records a refused table but does not stop the case, so value_or hands back an empty
// table instead of reading an empty optional. The case then goes on and fails in its own
// comparisons too.
MaskTable table_of(const std::vector<std::string>& secrets) {
    const std::optional<MaskTable> table = MaskTable::of(secrets);
    EXPECT_TRUE(table.has_value());
    return table.value_or(MaskTable());
}

// The secrets the cases use, in the order that numbers their masks.
const std::vector<std::string> kLong = {"PRT2024001"};               // XXXXXXXXX1
// Two bytes are too few to search for freely: P1 may turn up in a port or a model name by chance.
// The cases below mask such a secret only where it stands as a whole value or in a known serial
// field. In these cases secrets of up to three bytes behave as short, while the ten-byte ones and
// the five bytes of kInvalid are also replaced inside longer text.
const std::vector<std::string> kShort = {"P1"};                      // X1
const std::vector<std::string> kTwo = {"PRT2024001", "PRT2024002"};  // ...1, ...2
const std::vector<std::string> kQuoted = {"a\"b\\c"};                // XXXX1
const std::vector<std::string> kInvalid = {"ok\xff\xc3("};           // XXXX1
const std::vector<std::string> kSpaced = {"  AB  CD  "};             // sanitised AB_CD
const std::vector<std::string> kDigits = {"12"};                     // X1
// The mask counts the three raw bytes, not the six characters of the printed form, so a\x20b
// shrinks to XX1 in a line of the listing.
const std::vector<std::string> kShortSpaced = {"a b"};               // XX1, printed a\x20b
const std::vector<std::string> kShortQuote = {"a\""};                // X1, labelled a\"

// One counter runs through the whole table whatever the length of a secret. Number 1 would give
// the first secret the mask XXXXXXXXX1, which is itself a secret, so the first takes 2. P1 takes
// 3, the two non-ASCII texts 4 and 5, XXXXXXXXX1 gets 6 and the secret 1 gets 7.
TEST(MaskTable, MasksKeepTheByteLengthAreAsciiDistinctAndNoSecret) {
    const std::vector<std::string> secrets = {"PRT2024001", "P1",         "gr\xc3\xbc\xc3\x9f",
                                              "ok\xff",     "XXXXXXXXX1", "1"};
    const MaskTable table = table_of(secrets);
    // The secrets are distinct and not empty, so none may be dropped. The size comparison at the
    // end relies on that.
    ASSERT_EQ(table.serials().size(), secrets.size());
    std::set<std::string> masks;
    for (const support::MaskedSerial& serial : table.serials()) {
        EXPECT_EQ(serial.mask.size(), serial.secret.size()) << serial.secret;
        for (const char c : serial.mask) {
            // The range holds whether char is signed or not: a byte from 0x80 up is negative and
            // fails the first test, or is above 0x7F and fails the second. Leaving out the space
            // keeps a mask in one piece where fields are parted by spaces.
            EXPECT_TRUE(c > ' ' && c < 0x7F) << serial.mask;
        }
        // Compared with the whole list, not only with the mask's own secret: a mask equal to
        // another serial would put that serial back into the archive.
        EXPECT_EQ(std::count(secrets.begin(), secrets.end(), serial.mask), 0) << serial.mask;
        masks.insert(serial.mask);
    }
    // The set drops repeats, so equal sizes mean that no two secrets share a mask and two devices
    // stay distinguishable after masking.
    EXPECT_EQ(masks.size(), secrets.size());
    // The secret that looks like the first mask pushes the numbering on.
    EXPECT_EQ(table.mask_of("PRT2024001"), "XXXXXXXXX2");
    EXPECT_EQ(table.mask_of("P1"), "X3");
    EXPECT_EQ(table.mask_of("XXXXXXXXX1"), "XXXXXXXXX6");
    EXPECT_EQ(table.mask_of("1"), "7");
    // A text outside the table has no mask, which is told apart from an empty one.
    EXPECT_EQ(table.mask_of("unknown"), std::nullopt);
}

// Dropped entries use up no number: C3D4 is the fourth text given but gets 2, the number after
// that of A1B2.
TEST(MaskTable, DropsDuplicatesAndEmptyTexts) {
    const MaskTable table = table_of({"A1B2", "", "A1B2", "C3D4"});
    ASSERT_EQ(table.serials().size(), 2U);
    EXPECT_EQ(table.mask_of("A1B2"), "XXX1");
    EXPECT_EQ(table.mask_of("C3D4"), "XXX2");
}

// One byte holds 61 masks: 1 to 9, then A to z.
TEST(MaskTable, RefusesMoreSecretsOfOneLengthThanMasksFit) {
    // The bytes 0x80 to 0xBC are 61 different one-byte secrets. None is ASCII, so none equals a
    // mask and no number is skipped. The masks are 9 digits, 26 capitals and 26 small letters, 61
    // together.
    std::vector<std::string> secrets;
    for (int byte = 0x80; byte < 0x80 + 61; ++byte) {
        secrets.emplace_back(1, static_cast<char>(byte));
    }
    const std::optional<MaskTable> fits = MaskTable::of(secrets);
    ASSERT_TRUE(fits.has_value());
    // The last of the 61 secrets gets the last mask, which shows that the range is used to its
    // end.
    EXPECT_EQ(held(fits).mask_of(secrets.back()), "z");
    // 0xFF lies outside the range filled above. A byte already in the list would be dropped as a
    // duplicate and the table would still fit.
    secrets.emplace_back(1, '\xff');
    // With no mask left for the 62nd secret there is no table at all, rather than one that repeats
    // a mask or leaves a secret out.
    EXPECT_FALSE(MaskTable::of(secrets).has_value());
}

struct SanitisedCase {
    const char* name;
    std::string text;
    std::string sanitised;
};

class UdevSanitised : public testing::TestWithParam<SanitisedCase> {};

// The sanitised text is what has to be looked for in the serial properties, since udev does not
// store the raw serial there. A difference of one character here would leave a serial unmasked in
// the description.
TEST_P(UdevSanitised, AsUdevWritesTheProperty) {
    EXPECT_EQ(support::udev_sanitised(GetParam().text), GetParam().sanitised);
}

// Outer whitespace goes and an inner run becomes one underscore, so the result can be shorter than
// the text, or empty for spaces alone. Other characters are replaced one for one. In the invalid
// text 0xFF is one bad byte, 0xC3 lacks its continuation byte and the bracket is not allowed,
// which makes three underscores after ok.
const SanitisedCase kSanitisedCases[] = {
    {"Plain", "ABC123", "ABC123"},
    {"AllowedPunctuation", "#+-.:=@_", "#+-.:=@_"},
    {"Whitespace", "  a b\t\tc  ", "a_b_c"},
    {"QuoteAndBackslash", "a\"b\\c", "a_b_c"},
    {"ValidUtf8Kept", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
    {"InvalidUtf8", "ok\xff\xc3(", "ok___"},
    {"OnlySpaces", "   ", ""},
};

// The name function puts the case's name into the test's name in place of an index. GoogleTest
// takes only letters, digits and underscores there and wants the names unique within the suite, so
// a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Texts, UdevSanitised, testing::ValuesIn(kSanitisedCases),
                         [](const testing::TestParamInfo<SanitisedCase>& param) {
                             return param.param.name;
                         });

// The expected strings are built with a length because a plain literal would end at its first zero
// byte. The four-byte character lies beyond 0xFFFF and becomes the surrogates D83D and DE00, low
// byte first: 3D D8 00 DE. Text that is not valid UTF-8 has no such form, hence the nullopt.
TEST(Utf16le, AsAStringDescriptorHoldsIt) {
    EXPECT_EQ(support::utf16le("AB"), std::string("A\0B\0", 4));
    EXPECT_EQ(support::utf16le("\xc3\xbc"), std::string("\xfc\0", 2));
    EXPECT_EQ(support::utf16le("\xf0\x9f\x98\x80"), std::string("\x3d\xd8\x00\xde", 4));
    EXPECT_EQ(support::utf16le("ok\xff"), std::nullopt);
}

// A mask has to fill the form it replaces, and forms of one serial differ in length. The first
// secret is 6 bytes in UTF-8 but four characters, so 8 bytes in UTF-16. The second is 10 bytes raw
// and 5 sanitised. The number stays the same across the forms of a serial, so they can still be
// matched with each other.
TEST(MaskTable, FormsOfOtherLengthsGetMasksOfTheirOwnLength) {
    const MaskTable table = table_of({"gr\xc3\xbc\xc3\x9f", "  AB  CD  "});
    const support::MaskedSerial& utf8 = table.serials()[0];
    EXPECT_EQ(utf8.mask, "XXXXX1");
    ASSERT_TRUE(utf8.utf16.has_value());
    // The literal is split before the 1 because \0 followed directly by a digit would be read as
    // one longer octal escape. The length 8 counts the zero bytes.
    EXPECT_EQ(held(utf8.utf16).mask, std::string("X\0X\0X\0"
                                                 "1\0",
                                                 8));
    const support::MaskedSerial& spaced = table.serials()[1];
    EXPECT_EQ(spaced.mask, "XXXXXXXXX2");
    ASSERT_TRUE(spaced.sanitised.has_value());
    EXPECT_EQ(held(spaced.sanitised).secret, "AB_CD");
    EXPECT_EQ(held(spaced.sanitised).mask, "XXXX2");
}

// Each function on a text with its table: the text expected back.
struct MaskCase {
    const char* name;
    // The order matters: the position decides the number at the end of the mask in the expected
    // text.
    std::vector<std::string> secrets;
    std::string input;
    std::string expected;
};

// A class of its own for each masking function keeps the rows apart, though the suites share
// MaskCase: an instantiation runs its rows only against the tests of its class.
class Description : public testing::TestWithParam<MaskCase> {};

TEST_P(Description, MasksAttributesPropertiesAndLinks) {
    EXPECT_EQ(support::mask_description(table_of(GetParam().secrets), GetParam().input),
              GetParam().expected);
}

// In an A: line the backslash and n before the line's end are two characters of umockdev's
// escaping and have to survive. A whole H: value may end in 0A, so 50310A is P1 and becomes
// 58310A, while 5031FF is left alone. The sanitised form counts only in the serial properties:
// AB_CD is masked in ID_SERIAL_SHORT and at the end of ID_SERIAL, but not in ID_MODEL. A short
// serial is found in ID_SERIAL as the last field after an underscore.
const MaskCase kDescriptionCases[] = {
    {"Attribute", kLong, "A: serial=PRT2024001\\n\nA: idVendor=2aaf\\n\n",
     "A: serial=XXXXXXXXX1\\n\nA: idVendor=2aaf\\n\n"},
    {"LongSecretWithinAValue", kLong, "A: product=Printer PRT2024001 rev\\n",
     "A: product=Printer XXXXXXXXX1 rev\\n"},
    {"ShortSecretOnlyAsAWholeValue", kShort,
     "A: serial=P1\\n\nA: product=P1 Printer\\n\nE: ID_MODEL=P1\nE: ID_MODEL_ENC=P1x",
     "A: serial=X1\\n\nA: product=P1 Printer\\n\nE: ID_MODEL=X1\nE: ID_MODEL_ENC=P1x"},
    {"TwoSecrets", kTwo, "A: serial=PRT2024002\\n\n\nA: serial=PRT2024001\\n",
     "A: serial=XXXXXXXXX2\\n\n\nA: serial=XXXXXXXXX1\\n"},
    {"EscapedQuoteAndBackslash", kQuoted, "A: serial=a\\\"b\\\\c\\n", "A: serial=XXXX1\\n"},
    {"InvalidUtf8InOctal", kInvalid, "A: serial=ok\\377\\303(\\n\nE: ID_SERIAL_SHORT=ok___",
     "A: serial=XXXX1\\n\nE: ID_SERIAL_SHORT=XXXX1"},
    // umockdev writes an attribute that is no valid UTF-8 in hex.
    {"BinaryAttribute", kInvalid, "H: serial=6F6BFFC3280A\nH: descriptors=1201\n",
     "H: serial=58585858310A\nH: descriptors=1201\n"},
    {"ShortSecretAsAWholeBinaryAttribute", kShort, "H: serial=50310A\nH: other=5031FF\n",
     "H: serial=58310A\nH: other=5031FF\n"},
    {"SerialProperties", kLong,
     "E: ID_SERIAL=Quolmar_PRT_LP-80_PRT2024001\nE: ID_SERIAL_SHORT=PRT2024001\n"
     "E: ID_USB_SERIAL=Quolmar_PRT_LP-80_PRT2024001\nE: ID_USB_SERIAL_SHORT=PRT2024001\n",
     "E: ID_SERIAL=Quolmar_PRT_LP-80_XXXXXXXXX1\nE: ID_SERIAL_SHORT=XXXXXXXXX1\n"
     "E: ID_USB_SERIAL=Quolmar_PRT_LP-80_XXXXXXXXX1\nE: ID_USB_SERIAL_SHORT=XXXXXXXXX1\n"},
    {"SanitisedSerialOfAnotherLength", kSpaced,
     "A: serial=  AB  CD  \\n\nE: ID_SERIAL=Q_P_AB_CD\nE: ID_SERIAL_SHORT=AB_CD\n"
     "E: ID_MODEL=AB_CD",
     "A: serial=XXXXXXXXX1\\n\nE: ID_SERIAL=Q_P_XXXX1\nE: ID_SERIAL_SHORT=XXXX1\n"
     "E: ID_MODEL=AB_CD"},
    {"ShortSecretAsTheLastFieldOfIdSerial", kShort,
     "E: ID_SERIAL=Quolmar_PRT_P1\nE: ID_VENDOR=Quolmar_P1",
     "E: ID_SERIAL=Quolmar_PRT_X1\nE: ID_VENDOR=Quolmar_P1"},
    {"LinksToo", kLong, "S: serial/by-id/usb-Quolmar_PRT2024001",
     "S: serial/by-id/usb-Quolmar_XXXXXXXXX1"},
    {"OtherLinesAsTheyAre", kLong,
     "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nN: bus/usb/001/002\n"
     "H: descriptors=1201000200000040\n",
     "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nN: bus/usb/001/002\n"
     "H: descriptors=1201000200000040\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, Description, testing::ValuesIn(kDescriptionCases),
                         [](const testing::TestParamInfo<MaskCase>& param) {
                             return param.param.name;
                         });

class Trace : public testing::TestWithParam<MaskCase> {};

// A mask as long as its secret also keeps the trace consistent: the byte count ahead of the data,
// 10 for PRT2024001, is left as it is and still fits.
TEST_P(Trace, MasksTheReapedBuffersInTheirLetterCase) {
    EXPECT_EQ(support::mask_ioctl_trace(table_of(GetParam().secrets), GetParam().input),
              GetParam().expected);
}

// "PRT2024001": 50525432303234303031; its mask XXXXXXXXX1: 58585858585858585831.
const MaskCase kTraceCases[] = {
    {"BulkIn", kLong,
     "@DEV /dev/bus/usb/001/002\n  USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 50525432303234303031\n",
     "@DEV /dev/bus/usb/001/002\n  USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 58585858585858585831\n"},
    {"LowerCaseKept", kLong, "USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 12 0 0a50525432303234303031ff",
     "USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 12 0 0a58585858585858585831ff"},
    {"BulkOutWithTheSecretInside", kLong,
     "USBDEVFS_REAPURB 0 3 2 0 0 11 11 0 1B50525432303234303031",
     "USBDEVFS_REAPURB 0 3 2 0 0 11 11 0 1B58585858585858585831"},
    {"TwoSecrets", kTwo,
     "USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 50525432303234303032\n"
     " USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 50525432303234303031",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 58585858585858585832\n"
     " USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 58585858585858585831"},
    // P1 is 5031: only a whole IN buffer is the serial.
    {"ShortSecretAsAWholeInBuffer", kShort,
     "USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 5031\nUSBDEVFS_REAPURB 0 3 130 0 0 64 3 0 503120\n"
     "USBDEVFS_REAPURB 0 3 2 0 0 2 2 0 5031",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 5831\nUSBDEVFS_REAPURB 0 3 130 0 0 64 3 0 503120\n"
     "USBDEVFS_REAPURB 0 3 2 0 0 2 2 0 5031"},
    // GET_DESCRIPTOR (string 3): setup 80 06 03 03 09 04 06 00, then 06 03 'P' 0 '1' 0.
    {"ShortSecretAsAStringDescriptor", kShort,
     "USBDEVFS_REAPURB 0 2 0 0 0 14 6 0 8006030309040600060350003100",
     "USBDEVFS_REAPURB 0 2 0 0 0 14 6 0 8006030309040600060358003100"},
    {"LongSecretInUtf16", kLong,
     "USBDEVFS_REAPURB 0 2 0 0 0 30 22 0 80060303090416001603"
     "5000520054003200300032003400300030003100",
     "USBDEVFS_REAPURB 0 2 0 0 0 30 22 0 80060303090416001603"
     "5800580058005800580058005800580058003100"},
    {"OtherLinesAsTheyAre", kLong,
     "USBDEVFS_GET_CAPABILITIES 0 50525432303234303031\nUSBDEVFS_REAPURB 0 3 130 0 0 64 0 0\n"
     "# 50525432303234303031",
     "USBDEVFS_GET_CAPABILITIES 0 50525432303234303031\nUSBDEVFS_REAPURB 0 3 130 0 0 64 0 0\n"
     "# 50525432303234303031"},
    {"InvalidUtf8Serial", kInvalid, "USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 6F6BFFC328",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 5858585831"},
    // A gathering read: each IN URB the child of the one before, one space deeper.
    {"LongSecretSplitInTwoInUrbs", kLong,
     "USBDEVFS_REAPURB 0 3 130 0 0 64 4 0 50525432\n"
     " USBDEVFS_REAPURB 0 3 130 0 0 64 6 0 303234303031\n"
     "USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 3031",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 4 0 58585858\n"
     " USBDEVFS_REAPURB 0 3 130 0 0 64 6 0 585858585831\n"
     "USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 3031"},
    {"LongSecretSplitInThreeInUrbs", kLong,
     "@DEV /dev/bus/usb/001/002\n"
     "  USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 3 0 0a5052\n"
     "   USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 5 0 5432303234\n"
     "    USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 4 0 303031FF",
     "@DEV /dev/bus/usb/001/002\n"
     "  USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 3 0 0a5858\n"
     "   USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 5 0 5858585858\n"
     "    USBDEVFS_REAPURBNDELAY 0 3 130 0 0 64 4 0 585831FF"},
    {"ShortSecretAsTheWholeDataOfAChain", kShort,
     "USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 50\n USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 31",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 58\n USBDEVFS_REAPURB 0 3 130 0 0 64 1 0 31"},
    {"ShortSecretAsAWholeUrbOfAChain", kShort,
     "USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 5031\n USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 4f4b",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 5831\n USBDEVFS_REAPURB 0 3 130 0 0 64 2 0 4f4b"},
    // An OUT URB ends the chain, and IN URBs side by side are no chain: nothing is joined.
    {"OutUrbInterruptsTheChain", kLong,
     "USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 5052543230\n"
     " USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 1B\n"
     "  USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 3234303031",
     "USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 5052543230\n"
     " USBDEVFS_REAPURB 0 3 2 0 0 1 1 0 1B\n"
     "  USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 3234303031"},
    {"InUrbsSideBySideAreNoChain", kLong,
     "  USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 5052543230\n"
     "  USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 3234303031",
     "  USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 5052543230\n"
     "  USBDEVFS_REAPURB 0 3 130 0 0 64 5 0 3234303031"},
};

INSTANTIATE_TEST_SUITE_P(Lines, Trace, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<MaskCase>& param) {
                             return param.param.name;
                         });

class Text : public testing::TestWithParam<MaskCase> {};

// One function takes the plain report, the list, the metrics and the JSON, so a row has to show
// both what its form masks and what the looser search would wrongly hit.
TEST_P(Text, MasksEveryFormTheToolPrints) {
    EXPECT_EQ(support::mask_text(table_of(GetParam().secrets), GetParam().input),
              GetParam().expected);
}

// For the short serial 12 the field name must be exactly serial and the value must end there:
// serial=123, serial=12x and xserial=12 stay. Its hex 3132 becomes 5831, the hex of X1. An escaped
// form is replaced as a whole by the raw mask: a\"b\\c in JSON and a"b\x5cc in a field both become
// XXXX1. In a JSON document the message keeps its 12, as the free text is no serial field.
const MaskCase kTextCases[] = {
    {"IdentityBlock", kLong, "\tDevice: PRT LP-80\n\tSerial number: PRT2024001\n",
     "\tDevice: PRT LP-80\n\tSerial number: XXXXXXXXX1\n"},
    {"AnswerBytes", kLong, "\tAnswer: < 0x50 0x52 0x54 0x32 0x30 0x32 0x34 0x30 0x30 0x31 >\n",
     "\tAnswer: < 0x58 0x58 0x58 0x58 0x58 0x58 0x58 0x58 0x58 0x31 >\n"},
    {"JsonAndHex", kLong, "\"serial\" : \"PRT2024001\", \"serial_hex\" : \"50525432303234303031\"",
     "\"serial\" : \"XXXXXXXXX1\", \"serial_hex\" : \"58585858585858585831\""},
    {"ShortSecretOnlyOnTheSerialLine", kShort, "\tSerial number: P1\nP1\nport P1 x\n",
     "\tSerial number: X1\nP1\nport P1 x\n"},
    {"QuotedSerialAsFieldAndJson", kQuoted, "serial=a\"b\\x5cc\n\"serial\" : \"a\\\"b\\\\c\"\n",
     "serial=XXXX1\n\"serial\" : \"XXXX1\"\n"},
    {"TwoSecrets", kTwo, "PRT2024002 and PRT2024001", "XXXXXXXXX2 and XXXXXXXXX1"},
    // --list: the serial field of a line, a whole value between spaces.
    {"ShortSecretAsTheSerialFieldOfAListLine", kDigits,
     "1-1 PRT 2aaf:0001 serial=12 driver=- serial-check=ok\n"
     "1-2 serial=123 port=12 xserial=12 serial=12x\nserial=12",
     "1-1 PRT 2aaf:0001 serial=X1 driver=- serial-check=ok\n"
     "1-2 serial=123 port=12 xserial=12 serial=12x\nserial=X1"},
    {"ShortSecretEscapedInTheSerialField", kShortSpaced, "1-1 serial=a\\x20b driver=-\na b",
     "1-1 serial=XX1 driver=-\na b"},
    // --list --metrics: the serial and serial_hex labels of a series.
    {"ShortSecretAsMetricsLabels", kDigits,
     "qmr_labeler_device_info{kind=\"PRT\",port=\"1-12\",serial=\"12\",vendor_id=\"2aaf\","
     "serial_hex=\"3132\"} 1\nqmr_labeler_device_accessible{serial=\"12\"} 1\n"
     "qmr_labeler_build_info{version=\"12\",xserial=\"12\",serial=\"123\"} 1\n",
     "qmr_labeler_device_info{kind=\"PRT\",port=\"1-12\",serial=\"X1\",vendor_id=\"2aaf\","
     "serial_hex=\"5831\"} 1\nqmr_labeler_device_accessible{serial=\"X1\"} 1\n"
     "qmr_labeler_build_info{version=\"12\",xserial=\"12\",serial=\"123\"} 1\n"},
    {"ShortSecretEscapedAsAMetricsLabel", kShortQuote,
     "qmr_labeler_device_up{serial=\"a\\\"\",serial_hex=\"6122\"} 1",
     "qmr_labeler_device_up{serial=\"X1\",serial_hex=\"5831\"} 1"},
    // --json: the document masked as a document, written again byte for byte as the tool does.
    {"ShortSecretInTheToolsJsonDocument", kDigits,
     "{\n  \"schema\" : 1,\n  \"device\" : {\n    \"port\" : \"1-12\",\n"
     "    \"serial\" : \"12\",\n    \"serial_hex\" : \"3132\"\n  },\n"
     "  \"identity\" : {\n    \"serial_number\" : \"12\",\n"
     "    \"serial_number_hex\" : \"3132\"\n  },\n  \"message\" : \"12 at 1-12\"\n}\n",
     "{\n  \"schema\" : 1,\n  \"device\" : {\n    \"port\" : \"1-12\",\n"
     "    \"serial\" : \"X1\",\n    \"serial_hex\" : \"5831\"\n  },\n"
     "  \"identity\" : {\n    \"serial_number\" : \"X1\",\n"
     "    \"serial_number_hex\" : \"5831\"\n  },\n  \"message\" : \"12 at 1-12\"\n}\n"},
    // The hex names the secret even where the text lost its bytes (U+FFFD).
    {"ShortSecretByItsHexInTheToolsJsonDocument", kShort,
     "{\n  \"identity\" : {\n    \"serial_number\" : \"P\ufffd\",\n"
     "    \"serial_number_hex\" : \"5031\"\n  }\n}\n",
     "{\n  \"identity\" : {\n    \"serial_number\" : \"X1\",\n"
     "    \"serial_number_hex\" : \"5831\"\n  }\n}\n"},
    // environment/udev-rules: the rule file in effect, as its administrator wrote it.
    {"UdevRule", kLong,
     "Content of /etc/udev/rules.d/70-qmr-labeler.rules:\n"
     "ATTRS{serial}==\"PRT2024001\", GROUP=\"plugdev\"\n",
     "Content of /etc/udev/rules.d/70-qmr-labeler.rules:\n"
     "ATTRS{serial}==\"XXXXXXXXX1\", GROUP=\"plugdev\"\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, Text, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<MaskCase>& param) {
                             return param.param.name;
                         });

// The listing is masked as a parsed document, so the serials are reached by their keys at
// different depths, here under devices and under error.
TEST(Listing, EverySerialWithItsHexAndEveryOtherText) {
    const nlohmann::ordered_json listing = nlohmann::ordered_json::parse(R"({
      "devices": [
        {"port": "1-1", "serial": "P1", "serial_hex": "5031"},
        {"port": "1-2", "serial": "ok\ufffd\ufffd(", "serial_hex": "6f6bffc328"},
        {"port": "1-3", "serial": null, "serial_hex": null}
      ],
      "chosen": null,
      "error": {"reason": "ambiguous", "message": "two labelers: ok\ufffd\ufffd( at 1-2 and P1",
                "candidates": [{"serial": "P1", "serial_hex": "5031"}]}
    })");
    // P1 comes first and gets number 1, the invalid text gets 2. The numbers follow this list, not
    // the order of the devices.
    const MaskTable table = table_of({"P1", "ok\xff\xc3("});
    const nlohmann::ordered_json masked = support::mask_listing(table, listing);
    EXPECT_EQ(masked["devices"][0]["serial"], "X1");
    EXPECT_EQ(masked["devices"][0]["serial_hex"], "5831");
    EXPECT_EQ(masked["devices"][0]["port"], "1-1");
    // The text with replacement characters is not the secret byte for byte, yet it gets the
    // secret's mask, five characters for the five raw bytes.
    EXPECT_EQ(masked["devices"][1]["serial"], "XXXX2");
    EXPECT_EQ(masked["devices"][1]["serial_hex"], "5858585832");
    // A device without a serial keeps its null. A mask there would claim a serial that does not
    // exist.
    EXPECT_TRUE(masked["devices"][2]["serial"].is_null());
    EXPECT_EQ(masked["error"]["candidates"][0]["serial"], "X1");
    // The short serial stays inside the message; the long one, in its JSON form, does not.
    EXPECT_EQ(masked["error"]["message"], "two labelers: XXXX2 at 1-2 and P1");
    // The whole dump is searched, so a hex form left under a key not checked above would be found
    // too.
    EXPECT_EQ(masked.dump().find("6f6bffc328"), std::string::npos);
}

// An argument is masked if it is a secret as a whole, wherever it stands, or if it is the value
// joined to --serial=. That is why P1 alone is masked even without an option before it, while P1x
// and --port=P1 stay. P1 is the second secret, hence X2.
TEST(Arguments, AWholeArgumentAndTheSerialOption) {
    const MaskTable table = table_of({"PRT2024001", "P1"});
    EXPECT_EQ(support::mask_arguments(table, {"--serial", "PRT2024001", "--write", "1d 49 44",
                                              "--serial=P1", "-s", "P1", "P1x", "--port=P1"}),
              (std::vector<std::string>{"--serial", "XXXXXXXXX1", "--write", "1d 49 44",
                                        "--serial=X2", "-s", "X2", "P1x", "--port=P1"}));
}

// The first block has devpath 0 and its serial is only the controller's address from the path, so
// it must not become a secret: masking it would spoil the device paths. The attribute below
// 1-1:1.0 does not count either, as its name is not plainly serial. The value comes back
// unescaped, as the raw bytes the table needs.
TEST(Secrets, FoundInTheDescriptionButNotARootHubs) {
    const std::string description =
        "P: /devices/pci0000:00/0000:00:14.0/usb1\nA: devpath=0\\n\nA: serial=0000:00:14.0\\n\n"
        "\n"
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nA: devpath=1\\n\n"
        "A: serial=a\\\"b\\\\c\\n\nA: 1-1:1.0/serial=x\n";
    EXPECT_EQ(support::description_serials(description), std::vector<std::string>{"a\"b\\c"});
    // The hex form is decoded and its closing 0A dropped, since that newline belongs to the
    // attribute and not to the serial.
    EXPECT_EQ(support::description_serials("P: /devices/usb1/1-1\nH: serial=6F6BFF0A\n"),
              std::vector<std::string>{"ok\xff"});
}

TEST(Secrets, FoundInWhatARunPrinted) {
    // The value runs to the end of the line, so the space inside ID 7 belongs to it.
    EXPECT_EQ(support::printed_serials("\tDevice: PRT LP-80\n\tSerial number: ID 7\nok\n"),
              std::vector<std::string>{"ID 7"});
    // The hex wins over the text: 4944ff gives the bytes ID and 0xFF, although the text beside it
    // reads differently. A secret taken from the text would not match the bytes in the trace.
    EXPECT_EQ(support::printed_serials(
                  R"({"device": {"serial": "P1", "serial_hex": "5031"},
                      "identity": {"serial_number": "ID\u0007", "serial_number_hex": "4944ff"}})"),
              (std::vector<std::string>{"P1", "ID\xff"}));
}

TEST(KeepSerials, LeavesEveryMemberAsItIs) {
    // A table made by default holds no secrets, and the masking functions then have to give back
    // their input unchanged. The inputs below carry the serial in forms that are masked in the
    // cases above.
    const MaskTable keep;
    const std::string description = "A: serial=PRT2024001\\n\nE: ID_SERIAL_SHORT=PRT2024001";
    const std::string trace = "USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 50525432303234303031";
    const std::string text = "\tSerial number: PRT2024001\n";
    // The braces make an object, not an array: nlohmann reads a list of pairs that each start with
    // a string as keys and values.
    const nlohmann::ordered_json listing = {{"serial", "PRT2024001"},
                                            {"serial_hex", "50525432303234303031"}};
    const std::vector<std::string> arguments{"--serial", "PRT2024001"};
    EXPECT_EQ(support::mask_description(keep, description), description);
    EXPECT_EQ(support::mask_ioctl_trace(keep, trace), trace);
    EXPECT_EQ(support::mask_text(keep, text), text);
    EXPECT_EQ(support::mask_listing(keep, listing), listing);
    EXPECT_EQ(support::mask_arguments(keep, arguments), arguments);
}

}  // namespace
