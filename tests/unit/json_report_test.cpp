// SPDX-License-Identifier: LGPL-2.1-or-later
// The JSON documents: device texts made valid with their raw bytes beside them, and the run
// document as the report gathers it.
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <string>

#include "attached.h"
#include "device_choice.h"
#include "device_list.h"
#include "json_report.h"
#include "json_values.h"
#include "prn_aps.h"
#include "report.h"
#include "request.h"

namespace {

// Checks the JSON output from the bottom up: device bytes as valid UTF-8 and as hex, the document
// a JsonReport builds, and what a run and a device list say when the bus cannot be listed. The
// report tests feed events to a JsonReport, ask for the document with an exit status, parse it
// through root_of and compare members, so layout and escaping style do not matter. Objects taken
// from the tree belong to the JsonParser, which must outlive them.
struct TextCase {
    const char* name;
    std::string raw;
    std::string valid;
};

class DeviceText : public testing::TestWithParam<TextCase> {};

TEST_P(DeviceText, IsValidUtf8AndItsHexGivesTheBytesBack) {
    const TextCase& c = GetParam();
    EXPECT_EQ(prt::valid_utf8(c.raw), c.valid);
    // The length -1 makes GLib read up to the first zero byte; a zero in the raw bytes has been
    // replaced by then, so the whole text is checked.
    EXPECT_TRUE(g_utf8_validate(prt::valid_utf8(c.raw).c_str(), -1, nullptr));
    // The repaired text loses information: the cases InvalidByte and ZeroByte give the same one.
    // The hex is made from the raw bytes, 61ff62 and 610062, and keeps them apart.
    EXPECT_EQ(prt::bytes_from_hex(prt::hex_text(c.raw)), c.raw);
}

// A literal is split after \xff because a hex escape takes in every hex digit that follows, and
// "b" is one. In Overlong each of the two bad bytes gets its own replacement character, while
// control characters are valid UTF-8 and stay.
const TextCase kDeviceTextCases[] = {TextCase{"Ascii", "PRT", "PRT"},
                                     TextCase{"Empty", "", ""},
                                     TextCase{"Utf8", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
                                     TextCase{"InvalidByte",
                                              "a\xff"
                                              "b",
                                              "a\xef\xbf\xbd"
                                              "b"},
                                     TextCase{"ZeroByte", std::string("a\0b", 3),
                                              "a\xef\xbf\xbd"
                                              "b"},
                                     TextCase{"Overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
                                     TextCase{"Control", "\x01\x1b\x7f", "\x01\x1b\x7f"}};

INSTANTIATE_TEST_SUITE_P(Texts, DeviceText, testing::ValuesIn(kDeviceTextCases),
                         [](const testing::TestParamInfo<TextCase>& param) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters and digits.
                             return param.param.name;
                         });

// Reading accepts only the form that hex_text writes: "0" is half a pair, "AB" is uppercase and
// "zz" is not hex.
TEST(Hex, LowercaseTwoDigitsAndStrictReading) {
    EXPECT_EQ(prt::hex_text("\x01\xab\xff"), "01abff");
    EXPECT_EQ(prt::bytes_from_hex("0"), std::nullopt);
    EXPECT_EQ(prt::bytes_from_hex("AB"), std::nullopt);
    EXPECT_EQ(prt::bytes_from_hex("zz"), std::nullopt);
}

// Parses a document and gives its root object (the parser keeps it alive).
JsonObject* root_of(JsonParser* parser, const std::string& text) {
    GError* error = nullptr;
    if (!json_parser_load_from_data(parser, text.c_str(), -1, &error)) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded here and the caller stops on the null pointer.
        ADD_FAILURE() << error->message << "\n" << text;
        g_clear_error(&error);
        return nullptr;
    }
    return json_node_get_object(json_parser_get_root(parser));
}

TEST(Report, GathersARunIntoOneDocument) {
    prt::JsonReport report;
    prt::OpenedDevice device;
    device.vendor_id = 0x2AAF;
    device.product_id = 0x5562;
    // The quote in the serial must be escaped in the document, and the parsed value must have it
    // back unchanged.
    device.listed = prt::Candidate{1, 4, 0x2AAF, 0x5562, APS_KIND_PRT, "S\"1", "1-1.2"};
    report.found(device);
    prt::DeviceIdentity answered;
    // A backslash and a control byte test the escaping in the same way. The device name and the
    // serial number stay unset and are expected as null below.
    answered.manufacturer = "P\\R\x01T";
    answered.firmware = prt::Firmware{1, 0, 17, "1.0.17"};
    answered.three_fields = true;
    report.identity(answered);
    report.operation(prt::Operation::Write);
    // The line goes in with its tab and newline; the message in the document has neither.
    report.result({{"\tData <1d 49 41> written.\n"},
                   std::vector<guint8>{0x31, 0xff},
                   std::nullopt,
                   std::nullopt,
                   false});
    // Comes after operation(), unlike in the next test. The outcome is expected to be "failed"
    // although the document is built with exit status 0.
    report.port_failure("Read answer", APS_READ_FAILED);
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = root_of(parser, report.document(0));
    // Stops here on a null root, since the reads below need an object.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(json_object_get_int_member(root, "schema"), 1);
    JsonObject* opened = json_object_get_object_member(root, "device");
    EXPECT_STREQ(json_object_get_string_member(opened, "port"), "1-1.2");
    EXPECT_STREQ(json_object_get_string_member(opened, "serial"), "S\"1");
    // The bytes of S, the quote and 1 are 53, 22 and 31.
    EXPECT_STREQ(json_object_get_string_member(opened, "serial_hex"), "532231");
    JsonObject* identity = json_object_get_object_member(root, "identity");
    EXPECT_STREQ(json_object_get_string_member(identity, "manufacturer"), "P\\R\x01T");
    // An unset field must be present with the value null; a missing member would not give true
    // here.
    EXPECT_TRUE(json_object_get_null_member(identity, "device_name"));
    EXPECT_TRUE(json_object_get_null_member(identity, "serial_number_hex"));
    JsonObject* operation = json_object_get_object_member(root, "operation");
    EXPECT_STREQ(json_object_get_string_member(operation, "name"), "write");
    EXPECT_STREQ(json_object_get_string_member(operation, "outcome"), "failed");
    EXPECT_STREQ(json_object_get_string_member(operation, "message"), "Data <1d 49 41> written.");
    EXPECT_STREQ(json_object_get_string_member(operation, "answer_hex"), "31ff");
    // A failed operation leaves the top-level error null; the tests further down fill it when no
    // device was opened.
    EXPECT_TRUE(json_object_get_null_member(root, "error"));
    JsonArray* failures = json_object_get_array_member(root, "port_failures");
    ASSERT_EQ(json_array_get_length(failures), 1U);
    JsonObject* failure = json_array_get_object_element(failures, 0);
    EXPECT_STREQ(json_object_get_string_member(failure, "label"), "Read answer");
    EXPECT_EQ(json_object_get_int_member(failure, "status"), APS_READ_FAILED);
}

TEST(Report, PortFailuresBeforeTheOperationLeaveItsOutcome) {
    prt::JsonReport report;
    // Reported before any operation is named, so it does not count against the one that follows,
    // which ends as "done" even without a result.
    report.port_failure("Write Get identity", APS_WRITE_FAILED);
    report.operation(prt::Operation::Label);
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = root_of(parser, report.document(0));
    ASSERT_NE(root, nullptr);
    JsonObject* operation = json_object_get_object_member(root, "operation");
    EXPECT_STREQ(json_object_get_string_member(operation, "outcome"), "done");
}

TEST(Report, RefusalIsNotAFailure) {
    prt::JsonReport report;
    report.operation(prt::Operation::Head);
    report.refused(prt::Refusal::Firmware,
                   "This option is not available over this firmware version.\n");
    // A port failure after the refusal must not turn "refused" into "failed".
    report.port_failure("x", -2);
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = root_of(parser, report.document(0));
    ASSERT_NE(root, nullptr);
    JsonObject* operation = json_object_get_object_member(root, "operation");
    EXPECT_STREQ(json_object_get_string_member(operation, "outcome"), "refused");
    EXPECT_STREQ(json_object_get_string_member(operation, "message"),
                 "This option is not available over this firmware version.");
    EXPECT_STREQ(json_object_get_string_member(operation, "reason"), "firmware");
}

TEST(Report, NoDeviceNamesTheReasonAndCandidates) {
    prt::JsonReport report;
    report.not_found(0x2AAF, 0x5562, false);
    // Follows not_found, as a more exact verdict: its reason is the one the document must give.
    // The second candidate has no port, which must show as null.
    report.no_device(prt::NoDevice::Ambiguous, "two",
                     {prt::Candidate{1, 2, 0x2AAF, 0x5562, APS_KIND_PRT, "S", "1-1"},
                      prt::Candidate{1, 3, 0x2AAF, 0x5562, APS_KIND_PRT, "S", std::nullopt}});
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = root_of(parser, report.document(1));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(json_object_get_null_member(root, "device"));
    JsonObject* error = json_object_get_object_member(root, "error");
    EXPECT_STREQ(json_object_get_string_member(error, "reason"), "ambiguous");
    JsonArray* candidates = json_object_get_array_member(error, "candidates");
    ASSERT_EQ(json_array_get_length(candidates), 2U);
    EXPECT_TRUE(json_object_get_null_member(json_array_get_object_element(candidates, 1), "port"));
    EXPECT_EQ(json_object_get_int_member(root, "exit_status"), 1);
}

TEST(Report, NotFoundAloneIsNotFound) {
    prt::JsonReport report;
    // With no call to no_device after it, the reason stays "not_found" and the message is the
    // general one.
    report.not_found(0, 0, true);
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = root_of(parser, report.document(1));
    ASSERT_NE(root, nullptr);
    JsonObject* error = json_object_get_object_member(root, "error");
    EXPECT_STREQ(json_object_get_string_member(error, "reason"), "not_found");
    EXPECT_STREQ(json_object_get_string_member(error, "message"), "No labeler devices found!");
}

// Without a listing (libusb not set up, as when the bus cannot be listed) the choice says so in
// its own reason, for a run and for --list alike, and opens nothing.
TEST(ListingFailed, HasItsOwnReason) {
    const prt::Listing listing;  // aps_libusb_init was not called: the bus cannot be listed
    // The rest of the test relies on the failed listing, so it stops here if the bus could be
    // listed.
    ASSERT_TRUE(listing.failed());
    prt::Request request;
    request.json_output = true;

    prt::JsonReport report;
    // Events from open_labeler reach this local report only while it is set.
    prt::set_report(&report);
    testing::internal::CaptureStderr();
    const prt::OpenedLabeler opened = prt::open_labeler("qmr-labeler", listing, request);
    const std::string run_err = testing::internal::GetCapturedStderr();
    // Unset before any check can return early, so no pointer to the local report stays behind. The
    // object itself can still give its document below.
    prt::set_report(nullptr);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(run_err, "qmr-labeler: the USB devices cannot be listed\n");
    g_autoptr(JsonParser) run_parser = json_parser_new();
    JsonObject* run = root_of(run_parser, report.document(1));
    ASSERT_NE(run, nullptr);
    EXPECT_STREQ(
        json_object_get_string_member(json_object_get_object_member(run, "error"), "reason"),
        "listing_failed");

    // Both streams are captured because the list goes to stdout and the complaint to stderr.
    // Anything else on stdout would make the parsing below fail.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = prt::list_attached_devices("qmr-labeler", listing, request);
    const std::string list_out = testing::internal::GetCapturedStdout();
    const std::string list_err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(list_err, "qmr-labeler: the USB devices cannot be listed\n");
    g_autoptr(JsonParser) list_parser = json_parser_new();
    JsonObject* list = root_of(list_parser, list_out);
    ASSERT_NE(list, nullptr);
    // The array is there but empty, so a reader can loop over it without a special case.
    EXPECT_EQ(json_array_get_length(json_object_get_array_member(list, "devices")), 0U);
    EXPECT_TRUE(json_object_get_null_member(list, "chosen"));
    EXPECT_STREQ(
        json_object_get_string_member(json_object_get_object_member(list, "error"), "reason"),
        "listing_failed");
}

}  // namespace
