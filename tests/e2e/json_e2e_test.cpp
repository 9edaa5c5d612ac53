// SPDX-License-Identifier: LGPL-2.1-or-later
// --json: one document on standard output for a run and for --list, valid JSON and valid
// against doc/qmr-labeler.schema.json whatever the devices answer, with every outcome and
// every reason a run can end with.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <optional>
#include <string>
#include <vector>

#include "device_states.h"
#include "tool_run.h"

namespace {

using namespace e2e;

// The document parsed; fails the test when standard output is not one JSON object.
class Document {
  public:
    // A failure here does not stop the test: it is recorded, root_ stays null and ok() is false.
    // Tests therefore assert ok() before they read members, so that one bad document does not
    // bring a row of follow-on failures.
    explicit Document(const std::string& text) : parser_(json_parser_new()) {
        GError* error = nullptr;
        if (!json_parser_load_from_data(parser_, text.c_str(), static_cast<gssize>(text.size()),
                                        &error)) {
            ADD_FAILURE() << "not JSON: " << error->message << "\n" << text;
            g_clear_error(&error);
            return;
        }
        JsonNode* root = json_parser_get_root(parser_);
        if (root == nullptr || !JSON_NODE_HOLDS_OBJECT(root)) {
            ADD_FAILURE() << "not one JSON object:\n" << text;
            return;
        }
        root_ = json_node_get_object(root);
    }
    ~Document() { g_object_unref(parser_); }
    // root_ and the nodes handed out belong to the parser, which the destructor releases. A copy
    // would release the same parser twice.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    bool ok() const { return root_ != nullptr; }
    // The node at a path of member names ("operation", "outcome"); nullptr when absent.
    JsonNode* at(const std::vector<std::string>& path) const {
        // Walks one member per name. After a member that is not an object, object is null and a
        // further name gives nullptr: with "identity" null, the path identity, manufacturer is
        // absent, not an error. An unparsed document and an empty path give nullptr as well.
        JsonObject* object = root_;
        JsonNode* node = nullptr;
        for (const std::string& name : path) {
            if (object == nullptr || !json_object_has_member(object, name.c_str())) {
                return nullptr;
            }
            node = json_object_get_member(object, name.c_str());
            object = JSON_NODE_HOLDS_OBJECT(node) ? json_node_get_object(node) : nullptr;
        }
        return node;
    }
    std::string text(const std::vector<std::string>& path) const {
        // An absent member, a null and a number all come back as "<no text>", so a test that
        // expects an empty string still fails when the member is missing.
        JsonNode* node = at(path);
        return node != nullptr && JSON_NODE_HOLDS_VALUE(node) &&
                       json_node_get_value_type(node) == G_TYPE_STRING
                   ? json_node_get_string(node)
                   : "<no text>";
    }
    gint64 number(const std::vector<std::string>& path) const {
        // -999 stands for an absent member, a null, an object or an array. No test here expects
        // that number, so a missing value cannot pass for a real one.
        JsonNode* node = at(path);
        return node != nullptr && JSON_NODE_HOLDS_VALUE(node) ? json_node_get_int(node) : -999;
    }
    bool is_null(const std::vector<std::string>& path) const {
        // True only for a member that is present and null; an absent one gives false. Expecting
        // true therefore also proves that the member is written, while expecting false does not.
        // Use at() to tell absence from null.
        JsonNode* node = at(path);
        return node != nullptr && JSON_NODE_HOLDS_NULL(node);
    }
    std::size_t length(const std::vector<std::string>& path) const {
        // 999 keeps a missing array apart from an empty one, whose length is 0; several tests
        // expect exactly 0.
        JsonNode* node = at(path);
        return node != nullptr && JSON_NODE_HOLDS_ARRAY(node)
                   ? json_array_get_length(json_node_get_array(node))
                   : 999;
    }

  private:
    JsonParser* parser_;
    JsonObject* root_ = nullptr;
};

// What the schema validator says of the document: "" when it holds.
std::string schema_violations(const std::string& document) {
    g_autofree gchar* path = nullptr;
    const int fd = g_file_open_tmp("qmr-json-XXXXXX", &path, nullptr);
    if (fd < 0) {
        return "cannot write a temporary file";
    }
    // Only the unique name is needed from the call above; the document is then written by path.
    close(fd);
    g_file_set_contents(path, document.c_str(), static_cast<gssize>(document.size()), nullptr);
    const gchar* argv[] = {"python3", QMR_SCHEMA_VALIDATOR, QMR_SCHEMA_PATH, path, nullptr};
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    // The validator is Python, not one of our programs: it runs without the sanitizer runtime
    // that a sanitizer build preloads into the tests.
    gchar** env = g_environ_unsetenv(g_get_environ(), "LD_PRELOAD");
    // False means the validator could not be run, and then error is set. A validator that ran and
    // rejected the document still gives true here, with its verdict in wait_status.
    const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH,
                                      nullptr, nullptr, &out, &err, &wait_status, &error);
    g_strfreev(env);
    // The child has ended by now, as the spawn is synchronous. Removing the file before the checks
    // below covers each of the returns that follow.
    g_unlink(path);
    if (!ran) {
        std::string why = error->message;
        g_clear_error(&error);
        return "validator did not run: " + why;
    }
    // False for a nonzero exit status and for a death by signal. Both output streams go into the
    // result, so the failed test shows the validator's own words.
    if (!g_spawn_check_wait_status(wait_status, nullptr)) {
        return std::string("schema violated (python3-jsonschema installed?): ") + out + err;
    }
    return "";
}

// Compares the text of the violations instead of a flag, so a failure prints them together with
// the document. The check is not fatal and the rest of the test still runs.
void expect_schema(const std::string& document) {
    EXPECT_EQ(schema_violations(document), "") << document;
}

// Runs the tool once against freshly emulated devices and returns what each of them saw, in the
// order of `devices`. The emulator ends with this call, so the events are collected before it
// returns.
std::vector<std::vector<Event>> run_json(const std::vector<DeviceSpec>& devices,
                                         const std::vector<std::string>& args, ToolRun& run) {
    Emulator emulator;
    for (const DeviceSpec& device : devices) {
        emulator.add_device(device);
    }
    std::vector<std::string> with_json = args;
    // Appended last, so args must not end in an option still waiting for its value, which would
    // take this word as its text, nor contain "--", after which it is no option. The refused lines
    // at the end of the tests show both.
    with_json.emplace_back("--json");
    run = run_tool(emulator, with_json);
    std::vector<std::vector<Event>> events;
    events.reserve(devices.size());
    // Relies on the emulator numbering its devices from 0 in the order they were added above.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        events.push_back(emulator.events(static_cast<int>(i)));
    }
    return events;
}

// One run and the document it must give. The candidate count is compared only when reason is set;
// with an empty reason the whole error member must be null.
struct RunCase {
    std::string name;
    std::vector<DeviceSpec> devices;
    std::vector<std::string> args;
    int status;
    std::string operation;
    std::string outcome;
    std::string message;  // "<null>" for null
    std::string reason;   // error.reason; "" for a null error
    std::size_t candidates = 0;
    std::size_t port_failures = 0;
};

// Takes the spec by value, so the caller's device is unchanged. The number picks the transfer to
// the device that stalls: with 5 the tests lose the data of --write, with 1 the question for the
// manufacturer.
DeviceSpec write_stalls(DeviceSpec spec, int transfer) {
    spec.out_faults[transfer] = OutFault::Stall;
    return spec;
}

using qmr::test::busy;
using qmr::test::gone;

class JsonRun : public testing::TestWithParam<RunCase> {};

// Checks the process's exit status, the document against the schema, and then the members that
// depend on how the run ended. What must be null is derived from the case's status, operation and
// outcome, so a new case has to agree with those rules as well as with its own columns.
TEST_P(JsonRun, DocumentTellsTheOutcome) {
    const RunCase& c = GetParam();
    ToolRun run{};
    const auto events = run_json(c.devices, c.args, run);
    EXPECT_EQ(run.status, c.status);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    EXPECT_EQ(document.number({"schema"}), 1);
    // The status written in the document must be the one the process really ended with.
    EXPECT_EQ(document.number({"exit_status"}), c.status);
    EXPECT_EQ(document.text({"operation", "name"}), c.operation);
    EXPECT_EQ(document.text({"operation", "outcome"}), c.outcome);
    if (c.message == "<null>") {
        EXPECT_TRUE(document.is_null({"operation", "message"}));
    } else {
        EXPECT_EQ(document.text({"operation", "message"}), c.message);
    }
    // The error member tells why no device was opened. A refused or failed operation leaves it
    // null and speaks through the operation member, so those cases have an empty reason.
    if (c.reason.empty()) {
        EXPECT_TRUE(document.is_null({"error"}));
    } else {
        EXPECT_EQ(document.text({"error", "reason"}), c.reason);
        // Candidates are not only the devices that fit: in SelectorFitsNothing the attached
        // printer with serial S is counted although serial T was asked for. Ambiguous counts 2,
        // NotFound 0.
        EXPECT_EQ(document.length({"error", "candidates"}), c.candidates);
    }
    // In this table status 1 means the run ended before a device was opened; 0 and 255 mean that
    // one was. A failed operation also ends with 0, so the status alone does not tell success.
    const bool opened = c.status != 1;
    EXPECT_EQ(document.is_null({"device"}), !opened);
    // A reset run has a device but no identity: the Reset case ends with 255, so device is an
    // object while identity is null.
    EXPECT_EQ(document.is_null({"identity"}), !opened || c.operation == "reset");
    // WriteFails expects 0 although its write stalls: that failure shows as the outcome "failed".
    // A stalled identity question is what lands in this array, as
    // PortFailuresAreInTheDocumentAndOnStandardError shows.
    EXPECT_EQ(document.length({"port_failures"}), c.port_failures);
    // Only a refusal gives a reason; the operations that ran, or none, have it null.
    EXPECT_EQ(document.is_null({"operation", "reason"}), c.outcome != "refused") << run.out;
    // Refused before opening, so the printer must have seen nothing at all. A calibrate case has
    // to attach a device, or events[0] would not exist.
    if (c.operation == "calibrate") {
        EXPECT_TRUE(events[0].empty()) << trace(events[0]);
    }
}

// Shared by both case tables: --calibrate_prt, --head and --read_head are refused with the same
// words on the APS mechanism.
const std::string kWrongDevice = "Incorrect option for this device.";

// Some rows differ in a single point. Write and WriteFails carry the same message, so a script
// must read the outcome. ResetWinsOverHeadRead gives two operations and expects only the reset in
// the document. CalibrateRefusedBeforeOpening ends with 1 and yet has a null error, since the
// refusal belongs to the operation.
const RunCase kJsonRunCases[] = {
    RunCase{"Identification", {prt_printer()}, {}, 0, "none", "none", "<null>", ""},
    RunCase{"Write",
            {prt_printer()},
            {"--write", "1d 49 41"},
            0,
            "write",
            "done",
            "Data <1d 49 41> written.",
            ""},
    RunCase{"WriteFails",
            {write_stalls(prt_printer(), 5)},
            {"--write", "1d 49 41"},
            0,
            "write",
            "failed",
            "Data <1d 49 41> written.",
            ""},
    RunCase{"Label", {aps_mechanism()}, {"--label"}, 0, "label", "done", "<null>", ""},
    RunCase{"CalibratePrt",
            {prt_printer()},
            {"--calibrate_prt", "2"},
            0,
            "calibrate_prt",
            "done",
            "<null>",
            ""},
    RunCase{"CalibratePrtRefused",
            {aps_mechanism()},
            {"--calibrate_prt", "2"},
            0,
            "calibrate_prt",
            "refused",
            kWrongDevice,
            ""},
    RunCase{"Head",
            {prt_with_setting_mode()},
            {"--head", "1"},
            0,
            "head",
            "done",
            "Width correctly set to 80 mm.",
            ""},
    RunCase{"HeadOldFirmware",
            {prt_printer("1.0.15")},
            {"--head", "1"},
            0,
            "head",
            "refused",
            "This option is not available over this firmware version.",
            ""},
    RunCase{"HeadNotKept",
            {prt_with_setting_mode("1.0.17", {.keeps_width = true})},
            {"--head", "1"},
            0,
            "head",
            "failed",
            "Failed setting width to 80 mm. Current width is 56 mm.",
            ""},
    RunCase{"HeadSettingModeRefused",
            {prt_with_setting_mode("1.0.17", {.answer = PrtSettingMode::Answer::Refuse})},
            {"--head", "1"},
            0,
            "head",
            "failed",
            "Failed putting device in setting mode! Returned <0>.",
            ""},
    RunCase{"Reset", {prt_printer()}, {"--reset"}, 255, "reset", "done", "Reset done!", ""},
    RunCase{"ResetWinsOverHeadRead",
            {prt_with_setting_mode()},
            {"--read_head", "--reset"},
            255,
            "reset",
            "done",
            "Reset done!",
            ""},
    RunCase{"CalibrateRefusedBeforeOpening",
            {aps_mechanism("1.36")},
            {"--calibrate"},
            1,
            "calibrate",
            "refused",
            "--calibrate asks the operator at the keyboard and cannot run with --json",
            ""},
    RunCase{"NotFound", {}, {}, 1, "none", "none", "<null>", "not_found"},
    RunCase{"NamedNotFound", {}, {"--vendor", "2aaf"}, 1, "none", "none", "<null>", "not_found"},
    RunCase{"Busy", {busy(prt_printer())}, {}, 1, "none", "none", "<null>", "busy", 1},
    RunCase{"Gone",
            {gone(prt_printer())},
            {"--serial", "PRT2024001"},
            1,
            "none",
            "none",
            "<null>",
            "gone",
            1},
    RunCase{"Ambiguous",
            {prt_printer("1.0.17", "S"), prt_printer("1.0.17", "S")},
            {"--serial", "S", "--label"},
            1,
            "none",
            "none",
            "<null>",
            "ambiguous",
            2},
    RunCase{"SelectorFitsNothing",
            {prt_printer("1.0.17", "S")},
            {"--serial", "T"},
            1,
            "none",
            "none",
            "<null>",
            "not_found",
            1}};

// The case's name becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once per suite, so a new row needs a plain, unused name.
INSTANTIATE_TEST_SUITE_P(Outcomes, JsonRun, testing::ValuesIn(kJsonRunCases),
                         [](const testing::TestParamInfo<RunCase>& param) {
                             return param.param.name;
                         });

// The head width read, and why an operation was refused: the fields a script decides on.
struct OperationCase {
    std::string name;
    DeviceSpec device;
    std::vector<std::string> args;
    std::string operation;
    std::string outcome;
    std::string message;
    std::string reason;  // operation.reason; "" for null
    std::optional<int> width_read =
        std::nullopt;  // operation.width_read_mm of head_read; nullopt for null
    // Refusals made after the device was opened still end with 0. CalibrateInteractive, refused
    // before that, is the row that sets 1, and it must spell out width_read to reach this field.
    int status = 0;
};

class JsonOperation : public testing::TestWithParam<OperationCase> {};

// Here the reason compared is operation.reason, not the error.reason of the run cases. The message
// is read as text without a null check, so each row must expect one.
TEST_P(JsonOperation, TellsTheWidthAndTheReason) {
    const OperationCase& c = GetParam();
    ToolRun run{};
    const auto events = run_json({c.device}, c.args, run);
    EXPECT_EQ(run.status, c.status);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    EXPECT_EQ(document.text({"operation", "name"}), c.operation);
    EXPECT_EQ(document.text({"operation", "outcome"}), c.outcome);
    EXPECT_EQ(document.text({"operation", "message"}), c.message);
    if (c.reason.empty()) {
        EXPECT_TRUE(document.is_null({"operation", "reason"})) << run.out;
    } else {
        EXPECT_EQ(document.text({"operation", "reason"}), c.reason);
    }
    if (c.operation == "head_read") {
        // A width that could not be read must be written as null, not left out: is_null is false
        // for an absent member.
        if (c.width_read) {
            EXPECT_EQ(document.number({"operation", "width_read_mm"}), *c.width_read);
        } else {
            EXPECT_TRUE(document.is_null({"operation", "width_read_mm"})) << run.out;
        }
        // Only head sets a width: a reading has none asked for.
        EXPECT_EQ(document.at({"operation", "width_mm"}), nullptr) << run.out;
    }
}

// Expected for --read_head on firmware 1.0.15 and 1.0.16 alike. --head has its own wording for old
// firmware, so the two texts are not interchangeable.
const std::string kCannotRead = "The head width cannot be read on this firmware version.";

// The emulated width is a setting, not millimetres: 0 reads back as 56 and 1 as 80, matching
// --head 1, which sets 80. HeadWinsOverHeadRead starts at 0 and ends at 80, so it shows that the
// width was set and not merely read.
const OperationCase kJsonOperationCases[] = {
    OperationCase{"HeadRead56",
                  prt_with_setting_mode("1.0.17", {.width = 0}),
                  {"--read_head"},
                  "head_read",
                  "done",
                  "Current width is 56 mm.",
                  "",
                  56},
    OperationCase{"HeadRead80",
                  prt_with_setting_mode("1.0.17", {.width = 1}),
                  {"--read_head"},
                  "head_read",
                  "done",
                  "Current width is 80 mm.",
                  "",
                  80},
    OperationCase{"HeadReadUnknown",
                  prt_with_setting_mode("1.0.17", {.silent_read_back = true}),
                  {"--read_head"},
                  "head_read",
                  "failed",
                  "Current width is unknown.",
                  "",
                  std::nullopt},
    OperationCase{"HeadReadSettingModeRefused",
                  prt_with_setting_mode("1.0.17", {.answer = PrtSettingMode::Answer::Refuse}),
                  {"--read_head"},
                  "head_read",
                  "failed",
                  "Failed putting device in setting mode! Returned <0>.",
                  "",
                  std::nullopt},
    OperationCase{"HeadReadFirmware16",
                  prt_with_setting_mode("1.0.16"),
                  {"--read_head"},
                  "head_read",
                  "refused",
                  kCannotRead,
                  "firmware",
                  std::nullopt},
    OperationCase{"HeadReadFirmware15",
                  prt_printer("1.0.15"),
                  {"--read_head"},
                  "head_read",
                  "refused",
                  kCannotRead,
                  "firmware",
                  std::nullopt},
    OperationCase{"HeadReadKind",
                  aps_mechanism(),
                  {"--read_head"},
                  "head_read",
                  "refused",
                  kWrongDevice,
                  "kind",
                  std::nullopt},
    OperationCase{"HeadWinsOverHeadRead",
                  prt_with_setting_mode("1.0.17", {.width = 0}),
                  {"--read_head", "--head", "1"},
                  "head",
                  "done",
                  "Width correctly set to 80 mm.",
                  ""},
    OperationCase{
        "HeadKind", aps_mechanism(), {"--head", "0"}, "head", "refused", kWrongDevice, "kind"},
    OperationCase{"HeadFirmware",
                  prt_printer("1.0.15"),
                  {"--head", "0"},
                  "head",
                  "refused",
                  "This option is not available over this firmware version.",
                  "firmware"},
    OperationCase{"CalibratePrtKind",
                  aps_mechanism(),
                  {"--calibrate_prt", "1"},
                  "calibrate_prt",
                  "refused",
                  kWrongDevice,
                  "kind"},
    OperationCase{"CalibrateInteractive",
                  aps_mechanism("1.36"),
                  {"--calibrate"},
                  "calibrate",
                  "refused",
                  "--calibrate asks the operator at the keyboard and cannot run with --json",
                  "interactive",
                  std::nullopt,
                  1},
    OperationCase{"WriteHasNoReason",
                  prt_printer(),
                  {"--write", "1d 49 41"},
                  "write",
                  "done",
                  "Data <1d 49 41> written.",
                  ""}};

INSTANTIATE_TEST_SUITE_P(Operations, JsonOperation, testing::ValuesIn(kJsonOperationCases),
                         [](const testing::TestParamInfo<OperationCase>& param) {
                             return param.param.name;
                         });

TEST(Json, NothingButTheDocumentOnStandardOutput) {
    ToolRun run{};
    // Two printers fit without a selector, which makes the tool log a line about the choice. That
    // is what gives this test something that could stray into the document.
    const auto events =
        run_json({prt_printer(), prt_printer("1.0.17", "B")}, {"--write", "1d 49 41"}, run);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(run.out.find("Found device"), std::string::npos);
    // The line about the other printer stays on standard error.
    ASSERT_EQ(run.log.size(), 1U);
    // The log's size is asserted first because indexing an empty vector is undefined.
    EXPECT_NE(run.log[0].find("2 attached labelers fit"), std::string::npos);
    // These are the six ASCII bytes of 1.0.17: 31 is "1", 2e the dot, 30 "0", 2e, then 31 and 37
    // for "17". The answer array has one element per byte, hence the 6 below, and the firmware's
    // revision is the last part, 17.
    EXPECT_EQ(document.text({"operation", "answer_hex"}), "312e302e3137");
    EXPECT_EQ(document.length({"operation", "answer"}), 6U);
    EXPECT_EQ(document.text({"device", "kind"}), "PRT");
    EXPECT_EQ(document.text({"device", "vendor_id"}), "2aaf");
    EXPECT_EQ(document.text({"identity", "firmware", "text"}), "1.0.17");
    EXPECT_EQ(document.number({"identity", "firmware", "revision"}), 17);
}

TEST(Json, PortFailuresAreInTheDocumentAndOnStandardError) {
    ToolRun run{};
    (void)run_json({write_stalls(prt_printer(), 1)}, {}, run);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    ASSERT_EQ(document.length({"port_failures"}), 1U);
    // Compares the whole log, so a second line on standard error would fail the test as well.
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"PRT-Message: APS_RET [Write Get identity] = -14"}));
    // One failed question does not end the identification: its field is null, and the device name,
    // asked separately, is still there.
    EXPECT_TRUE(document.is_null({"identity", "manufacturer"}));
    EXPECT_EQ(document.text({"identity", "device_name"}), "PRT LP-80");
}

// The chosen device's own facts, and the devices not chosen untouched.
TEST(Json, ChosenDeviceByPort) {
    ToolRun run{};
    // Both printers have serial S and differ in firmware. Revision 16 below therefore proves that
    // the identity came from the second one, which the port selected, and not just that the port
    // was echoed.
    const auto events =
        run_json({prt_printer("1.0.17", "S"), prt_printer("1.0.16", "S")}, {"--port", "1-2"}, run);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    EXPECT_EQ(document.text({"device", "port"}), "1-2");
    EXPECT_EQ(document.number({"device", "device"}), 3);
    EXPECT_EQ(document.text({"device", "serial"}), "S");
    // 53 is the ASCII code of "S" in hexadecimal.
    EXPECT_EQ(document.text({"device", "serial_hex"}), "53");
    EXPECT_EQ(document.number({"identity", "firmware", "revision"}), 16);
    EXPECT_TRUE(events[0].empty()) << trace(events[0]);
}

// A device may answer any bytes: the document stays valid JSON, and the _hex fields carry them.
struct HostileCase {
    std::string name;
    std::string bytes;
    std::string valid;  // the text after replacing invalid UTF-8
};

class Hostile : public testing::TestWithParam<HostileCase> {};

// Replaces two identity answers of an ordinary printer, the manufacturer at index 0 and the serial
// number at index 3, each sent as one piece. The remaining answers stay valid, so a test sees the
// effect of these bytes alone.
DeviceSpec answering(const std::string& manufacturer, const std::string& serial) {
    DeviceSpec spec = prt_printer("1.0.17", "S1");
    spec.replies[0].pieces = {{Bytes(manufacturer.begin(), manufacturer.end())}};
    spec.replies[3].pieces = {{Bytes(serial.begin(), serial.end())}};
    return spec;
}

std::string hex_of(const std::string& bytes) {
    std::string hex;
    // Two digits and the terminating NUL that snprintf writes.
    char two[3];
    for (const char c : bytes) {
        // Where char is signed, a byte such as c3 would without the cast be widened to ffffffc3
        // and cut to "ff" by the buffer's size.
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

// The serial number gets an extra "#" so that a mix-up of the two answers is noticed. The
// character is ASCII and cannot complete a broken UTF-8 sequence, so the expected text is simply
// c.valid with "#" after it.
TEST_P(Hostile, IdentityAnswersStayValidJson) {
    const HostileCase& c = GetParam();
    ToolRun run{};
    (void)run_json({answering(c.bytes, c.bytes + "#")}, {"--write", "1d 49 42"}, run);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    EXPECT_EQ(document.text({"identity", "manufacturer"}), c.valid);
    EXPECT_EQ(document.text({"identity", "manufacturer_hex"}), hex_of(c.bytes));
    EXPECT_EQ(document.text({"identity", "serial_number"}), c.valid + "#");
    EXPECT_EQ(document.text({"identity", "serial_number_hex"}), hex_of(c.bytes + "#"));
    // The bytes 1d 49 42 draw the same reply as the manufacturer question, so the operation's
    // answer must carry c.bytes without the "#".
    EXPECT_EQ(document.text({"operation", "answer_hex"}), hex_of(c.bytes));
}

// Here the bytes are in the serial the printer is attached with, not in an answer to a question.
// They reach the document by two ways, the listing and the opened device, and each pass gets its
// own emulator and result.
TEST_P(Hostile, DescriptorSerialsStayValidJson) {
    const HostileCase& c = GetParam();
    for (const bool listing : {true, false}) {
        ToolRun run{};
        DeviceSpec spec = prt_printer("1.0.17", c.bytes);
        (void)run_json({spec}, {listing ? "--list" : "--label"}, run);
        const Document document(run.out);
        ASSERT_TRUE(document.ok());
        expect_schema(run.out);
        // For the listing only valid JSON and the schema are checked; the device member read below
        // belongs to a run.
        if (!listing) {
            EXPECT_EQ(document.text({"device", "serial"}), c.valid);
            EXPECT_EQ(document.text({"device", "serial_hex"}), hex_of(c.bytes));
        }
    }
}

// Each invalid byte becomes one replacement character, ef bf bd. In InvalidUtf8, ff is never valid
// and c3 lacks its continuation byte, so two replacements come before the "(", which is kept.
// Truncated has two bytes of a three-byte sequence and gives two replacements, not one.
const HostileCase kHostileCases[] = {
    HostileCase{"Quotes", "say \"hi\"", "say \"hi\""},
    HostileCase{"Backslashes", "a\\b\\\\c", "a\\b\\\\c"},
    HostileCase{"ControlCharacters", "t\tn\nr\rb\be\x1b", "t\tn\nr\rb\be\x1b"},
    HostileCase{"InvalidUtf8", "ok\xff\xc3(", "ok\xef\xbf\xbd\xef\xbf\xbd("},
    HostileCase{"ValidUtf8", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
    HostileCase{"Truncated", "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"}};

INSTANTIATE_TEST_SUITE_P(Strings, Hostile, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& param) {
                             return param.param.name;
                         });

TEST(Json, ListDocument) {
    ToolRun run{};
    // Two printers share a serial and a third has an empty one, so the listing must not merge or
    // drop devices by serial: four attached, four listed.
    const auto events = run_json({prt_printer("1.0.17", "S"), prt_printer("1.0.17", "S"),
                                  prt_printer("1.0.17", ""), aps_mechanism()},
                                 {"--list"}, run);
    EXPECT_EQ(run.status, 0);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    EXPECT_EQ(document.length({"devices"}), 4U);
    for (const auto& device : events) {
        // Listing must not send anything to a device, not even the identity questions.
        EXPECT_TRUE(device.empty());
    }
}

// --list with selectors names the device a run would open, or why it would open none, and
// opens nothing itself.
struct ListChoiceCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string chosen_port;  // "" when none would be chosen
    std::string reason;       // error.reason; "" for a null error
    std::size_t listed;
};

class ListChoice : public testing::TestWithParam<ListChoiceCase> {};

// Attaches a PRT printer on 1-1 and the APS mechanism on 1-2, puts --list before the case's
// selectors, and checks both the choice and that no device was touched in making it.
TEST_P(ListChoice, NamesWhatARunWouldOpen) {
    const ListChoiceCase& c = GetParam();
    ToolRun run{};
    std::vector<std::string> args{"--list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto events = run_json({prt_printer("1.0.17", "S"), aps_mechanism()}, args, run);
    EXPECT_EQ(run.status, c.status);
    const Document document(run.out);
    ASSERT_TRUE(document.ok()) << run.out;
    expect_schema(run.out);
    // Selectors narrow the list itself, not just the choice: --port 1-1 leaves one entry of the
    // two, and a serial nobody has leaves none.
    EXPECT_EQ(document.length({"devices"}), c.listed);
    if (c.chosen_port.empty()) {
        EXPECT_TRUE(document.is_null({"chosen"})) << run.out;
    } else {
        EXPECT_EQ(document.text({"chosen", "port"}), c.chosen_port);
    }
    if (c.reason.empty()) {
        EXPECT_TRUE(document.is_null({"error"})) << run.out;
    } else {
        EXPECT_EQ(document.text({"error", "reason"}), c.reason);
        // The reason is also told to the operator, in exactly one line on standard error.
        EXPECT_EQ(run.log.size(), 1U);
    }
    for (const auto& device : events) {
        EXPECT_TRUE(device.empty()) << trace(device);
    }
}

// Without a selector the APS on 1-2 is chosen although the PRT printer stands on 1-1, so the
// choice is not simply the first device listed. A selector that fits nothing ends with 1, an empty
// list and a null choice.
const ListChoiceCase kListChoiceCases[] = {
    ListChoiceCase{"SearchFindsTheAps", {}, 0, "1-2", "", 2},
    ListChoiceCase{"PortChooses", {"--port", "1-1"}, 0, "1-1", "", 1},
    ListChoiceCase{"SerialChooses", {"--serial", "S"}, 0, "1-1", "", 1},
    ListChoiceCase{"SerialFitsNone", {"--serial", "T"}, 1, "", "not_found", 0},
    ListChoiceCase{
        "VendorFitsNone", {"--vendor", "19db", "--device", "4fdd"}, 1, "", "not_found", 0},
    ListChoiceCase{"VendorNarrows", {"--vendor", "2aaf"}, 0, "1-1", "", 1}};

// The names follow the same rule as in the suites above.
INSTANTIATE_TEST_SUITE_P(Selectors, ListChoice, testing::ValuesIn(kListChoiceCases),
                         [](const testing::TestParamInfo<ListChoiceCase>& param) {
                             return param.param.name;
                         });

// The GeBE printer is opened as the listing found it: the document says where it is.
TEST(Json, GebeDocumentCarriesThePort) {
    // The printer is attached second, behind a PRT, so port 1-2 and device number 3 cannot come
    // from the first device by mistake.
    ToolRun run{};
    (void)run_json({prt_printer("1.0.17", "S"), gebe_printer()},
                   {"--vendor", "19db", "--device", "4fdd", "--label"}, run);
    EXPECT_EQ(run.status, 0);
    const Document document(run.out);
    ASSERT_TRUE(document.ok()) << run.out;
    expect_schema(run.out);
    EXPECT_EQ(document.text({"device", "port"}), "1-2");
    EXPECT_EQ(document.number({"device", "bus"}), 1);
    EXPECT_EQ(document.number({"device", "device"}), 3);
    EXPECT_EQ(document.text({"device", "kind"}), "GeBE");
}

TEST(Json, EmptyListDocument) {
    ToolRun run{};
    (void)run_json({}, {"--list"}, run);
    // An empty listing ends with 1 but still writes a complete document, with an empty array in
    // place of a missing one.
    EXPECT_EQ(run.status, 1);
    const Document document(run.out);
    ASSERT_TRUE(document.ok());
    expect_schema(run.out);
    EXPECT_EQ(document.length({"devices"}), 0U);
}

// A refused line's message goes to standard error when the parser took a word for --json, and
// to standard output otherwise, as without --json.
struct RefusedLine {
    std::string name;
    std::vector<std::string> args;
    bool json;
};

class RefusedLineMessage : public testing::TestWithParam<RefusedLine> {};

// Calls run_tool directly, because run_json would append --json to lines whose point is where, or
// whether, that option stands.
TEST_P(RefusedLineMessage, GoesWhereTheParserSaysJsonIs) {
    const RefusedLine& c = GetParam();
    Emulator emulator;
    const int aps = emulator.add_device(aps_mechanism());
    const ToolRun run = run_tool(emulator, c.args);
    EXPECT_EQ(run.status, 1);
    // Joins the log lines again so that either stream can be searched and compared as one string.
    std::string err;
    for (const std::string& line : run.log) {
        err += line + "\n";
    }
    const std::string& message = c.json ? err : run.out;
    EXPECT_NE(message.find("Try <"), std::string::npos) << message;
    // The other stream must stay empty, so the message is not written to both.
    EXPECT_EQ(c.json ? run.out : err, "");
    // A line is refused before any device is touched, although one is attached and could be
    // opened.
    EXPECT_TRUE(emulator.events(aps).empty());
}

// In the first four rows --json counts as an option even when it follows the faulty word, as in
// "--bogus --json". In the last four it is the value of -W, --serial or --write=, or stands after
// "--", and the message goes to standard output. Searching the arguments for the word would get
// those rows wrong.
const RefusedLine kRefusedLineMessageCases[] = {
    RefusedLine{"BadPort", {"--json", "--port", "x"}, true},
    RefusedLine{"UnknownOptionFirst", {"--bogus", "--json"}, true},
    RefusedLine{"BadValueFirst", {"--head", "x", "--json"}, true},
    RefusedLine{"HeadOutOfRange", {"--json", "-H", "3"}, true},
    RefusedLine{"JsonIsTheTextToWrite", {"-W", "--json", "--bogus"}, false},
    RefusedLine{"JsonIsTheSerial", {"--serial", "--json", "--bogus"}, false},
    RefusedLine{"JsonInTheWriteText", {"--write=--json", "--bogus"}, false},
    RefusedLine{"JsonAfterTheEnd", {"--bogus", "--", "--json"}, false},
};

INSTANTIATE_TEST_SUITE_P(Lines, RefusedLineMessage, testing::ValuesIn(kRefusedLineMessageCases),
                         [](const testing::TestParamInfo<RefusedLine>& param) {
                             return param.param.name;
                         });

}  // namespace
