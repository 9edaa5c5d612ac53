// SPDX-License-Identifier: LGPL-2.1-or-later
// Device answers and descriptor strings through the JSON documents of a run and of --list:
// whatever bytes come, the document parses, every text is valid UTF-8, and every _hex field
// gives the device's bytes back.
#include <fuzzer/FuzzedDataProvider.h>
#include <json-glib/json-glib.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "json_report.h"
#include "json_values.h"
#include "prn_aps.h"

namespace {

// The raw bytes each NAME_hex member of an object must carry, by NAME.
using Expected = std::map<std::string, std::string>;

// Builds a run report and a device list from fuzzer-made texts, parses the resulting JSON with
// json-glib and compares it with the input. check_run and check_list share parsed_root, which
// insists on an object at the root, and check_texts, which compares the hex members with the raw
// bytes. The hex encoder here is separate from the tool's own, so an error in the tool's encoder
// cannot hide in the expected value.
std::string reference_hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Without the cast a byte such as 0xE9 could be a negative char and index outside the
        // digits; with it the result is "e9".
        hex += kDigits[static_cast<unsigned char>(c) >> 4U];
        hex += kDigits[static_cast<unsigned char>(c) & 0x0FU];
    }
    return hex;
}

void check_texts(JsonObject* object, const Expected& expected) {
    FUZZ_CHECK(object != nullptr);
    for (const auto& [name, raw] : expected) {
        const std::string hex_name = name + "_hex";
        // Checked before the read, because json-glib's string getter expects the member to exist.
        FUZZ_CHECK(json_object_has_member(object, hex_name.c_str()));
        const char* hex = json_object_get_string_member(object, hex_name.c_str());
        FUZZ_CHECK(hex != nullptr && hex == reference_hex(raw));
        // The decoder must also undo the encoding, so the hex form is tested in both directions.
        FUZZ_CHECK(prt::bytes_from_hex(hex) == raw);
        const char* text = json_object_get_string_member(object, name.c_str());
        // The readable text is only checked for valid UTF-8, since it may differ from the raw
        // bytes when those are not valid; the exact bytes are covered by the hex member.
        FUZZ_CHECK(text != nullptr && g_utf8_validate(text, -1, nullptr));
    }
}

// The returned object belongs to the parser, so the parser must outlive each use of it.
JsonObject* parsed_root(JsonParser* parser, const std::string& document) {
    FUZZ_CHECK(json_parser_load_from_data(parser, document.c_str(),
                                          static_cast<gssize>(document.size()), nullptr));
    JsonNode* root = json_parser_get_root(parser);
    FUZZ_CHECK(root != nullptr && JSON_NODE_HOLDS_OBJECT(root));
    return json_node_get_object(root);
}

void check_run(const std::string& serial, const std::string& manufacturer, const std::string& name,
               const std::string& firmware, const std::string& number,
               const std::vector<guint8>& answer) {
    prt::JsonReport report;
    prt::OpenedDevice device;
    device.vendor_id = 0x2AAF;
    device.product_id = 0x5562;
    device.serial = serial;
    device.listed = prt::Candidate{1, 2, 0x2AAF, 0x5562, APS_KIND_PRT, serial, "1-1"};
    report.found(device);
    prt::DeviceIdentity answered;
    answered.manufacturer = manufacturer;
    answered.device_name = name;
    // Only the firmware text is set, with no parsed numbers, so arbitrary bytes can be reported
    // without having to form a version.
    answered.firmware = prt::Firmware{std::nullopt, std::nullopt, std::nullopt, firmware};
    answered.three_fields = true;
    answered.serial_number = number;
    report.identity(answered);
    report.operation(prt::Operation::Write);
    report.result(
        {{"\tData <" + name + "> written.\n"}, answer, std::nullopt, std::nullopt, false});
    // Puts a device text into the failure message as well. No member is compared for it, but the
    // document must still parse.
    report.port_failure(manufacturer, APS_READ_FAILED);
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = parsed_root(parser, report.document(0));
    check_texts(json_object_get_object_member(root, "device"), {{"serial", serial}});
    JsonObject* identity = json_object_get_object_member(root, "identity");
    check_texts(identity,
                {{"manufacturer", manufacturer}, {"device_name", name}, {"serial_number", number}});
    check_texts(json_object_get_object_member(identity, "firmware"), {{"text", firmware}});
    JsonObject* operation = json_object_get_object_member(root, "operation");
    const std::string raw_answer(answer.begin(), answer.end());
    // The answer is binary and has no text form to validate, so its hex string and its array of
    // numbers are compared directly.
    FUZZ_CHECK(json_object_get_string_member(operation, "answer_hex") == reference_hex(raw_answer));
    JsonArray* bytes = json_object_get_array_member(operation, "answer");
    FUZZ_CHECK(json_array_get_length(bytes) == answer.size());
    for (guint i = 0; i < answer.size(); ++i) {
        FUZZ_CHECK(json_array_get_int_element(bytes, i) == answer[i]);
    }
}

void check_list(const std::string& serial, const std::string& driver) {
    aps_device_info_t info{};
    info.bus_number = 1;
    info.device_address = 2;
    info.idVendor = 0x2AAF;
    info.idProduct = 0x5562;
    info.kind = APS_KIND_PRT;
    // The listing structure holds C strings, which end at the first NUL. Cutting here keeps the
    // candidate's serial and the expected hex equal to what such a string can carry; without a NUL
    // the whole text stays.
    const std::string serial_text = serial.substr(0, serial.find('\0'));
    const std::string driver_text = driver.substr(0, driver.find('\0'));
    // The structure's fields are not const, hence the cast. They point into the local strings
    // above, which must live until list_document has returned.
    info.serial = const_cast<gchar*>(serial_text.c_str());
    info.driver = const_cast<gchar*>(driver_text.c_str());
    const std::vector<prt::Candidate> listed{
        prt::Candidate{1, 2, 0x2AAF, 0x5562, APS_KIND_PRT, serial_text, "1-1"}};
    g_autoptr(JsonParser) parser = json_parser_new();
    JsonObject* root = parsed_root(parser, prt::list_document({&info, 1}, listed));
    JsonArray* devices = json_object_get_array_member(root, "devices");
    FUZZ_CHECK(json_array_get_length(devices) == 1);
    // The driver text has no comparison of its own here; it only has to leave the document
    // parseable.
    check_texts(json_array_get_object_element(devices, 0), {{"serial", serial_text}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string serial = input.ConsumeRandomLengthString(126);
    const std::string manufacturer = input.ConsumeRandomLengthString(64);
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::string firmware = input.ConsumeRandomLengthString(64);
    const std::string number = input.ConsumeRandomLengthString(64);
    // Yields fewer than 64 bytes, or none, when the input runs out, so short and empty answers are
    // covered too.
    const std::vector<guint8> answer = input.ConsumeBytes<guint8>(64);
    check_run(serial, manufacturer, name, firmware, number, answer);
    // The manufacturer text serves as the driver name, so the list check needs no further input.
    check_list(serial, manufacturer);
    return 0;
}
