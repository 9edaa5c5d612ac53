// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "field_text.h"
#include "labeler_families.h"
#include "result_lines.h"

namespace prt {
namespace {

// Whether another labeler on the whole bus carries the serial of `device`.
bool shared_on_bus(const std::vector<Candidate>& bus, const Candidate& device) {
    // The bus and device numbers together find the entry; the serial cannot serve as the key,
    // because whether it is unique is the question asked.
    const auto at = std::find_if(bus.begin(), bus.end(), [&](const Candidate& c) {
        return c.bus == device.bus && c.device == device.device;
    });
    // A device that is not in the list counts as not shared. serial_shared takes an index, hence
    // the distance from the beginning.
    return at != bus.end() && serial_shared(bus, static_cast<std::size_t>(at - bus.begin()));
}

// These names are values in the document that programs read, so changing one changes the output
// format. Operation::None falls to the default.
const char* operation_name(Operation operation) {
    switch (operation) {
        case Operation::Reset:
            return "reset";
        case Operation::Calibrate:
            return "calibrate";
        case Operation::CalibratePrt:
            return "calibrate_prt";
        case Operation::Label:
            return "label";
        case Operation::Write:
            return "write";
        case Operation::Head:
            return "head";
        case Operation::HeadRead:
            return "head_read";
        default:
            return "none";
    }
}

// The switch has no default, which lets a compiler warn about an enumerator that was added without
// a name. The final return serves a value outside the enumeration.
const char* refusal_name(Refusal reason) {
    switch (reason) {
        case Refusal::Kind:
            return "kind";
        case Refusal::Firmware:
            return "firmware";
        case Refusal::Interactive:
            return "interactive";
    }
    return "kind";
}

// Code 0 is 56 mm and any other code 80 mm, the rule head_width.h gives for the print head.
std::int64_t width_mm(gint32 code) {
    return code == 0 ? 56 : 80;
}

std::unique_ptr<Json> error_object(NoDevice reason, const std::string& message,
                                   const std::vector<Candidate>& candidates) {
    return std::make_unique<Json>(no_device_object(reason, message, candidates));
}

std::unique_ptr<Json> device_object(const OpenedDevice& device) {
    auto object = std::make_unique<Json>(Json::object());
    (*object)["vendor_id"] = hex_id(static_cast<guint32>(device.vendor_id));
    (*object)["product_id"] = hex_id(static_cast<guint32>(device.product_id));
    // Null when the opened device has no list entry; bus, device and port are then passed on as
    // absent.
    const Candidate* listed = device.listed ? &*device.listed : nullptr;
    (*object)["kind"] = kind_name(static_cast<gint32>(qmr::kind_of(
        static_cast<guint32>(device.vendor_id), static_cast<guint32>(device.product_id))));
    set_optional_int(*object, "bus",
                     listed != nullptr ? std::optional<std::int64_t>(listed->bus) : std::nullopt);
    set_optional_int(
        *object, "device",
        listed != nullptr ? std::optional<std::int64_t>(listed->device) : std::nullopt);
    set_optional_string(*object, "port", listed != nullptr ? listed->port : std::nullopt);
    // The serial held by the opened device itself goes first, and the one from the listing is the
    // fallback.
    set_device_text(
        *object, "serial",
        device.serial ? device.serial : (listed != nullptr ? listed->serial : std::nullopt));
    return object;
}

}  // namespace

// Console lines carry layout that a JSON string should not have. Tabs and line feeds go from the
// front but only line feeds from the end: "\n\tDone.\n" gives "Done.", and a trailing tab or space
// stays.
std::string message_text(std::string_view line) {
    while (!line.empty() && (line.front() == '\t' || line.front() == '\n')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// The operation object gets its four basic keys at once, so a document written before any
// operation still has them. The device, identity and error objects stay unset until something
// reports them.
JsonReport::JsonReport()
    : operation_(std::make_unique<Json>(Json::object())),
      port_failures_(std::make_unique<Json>(Json::array())) {
    (*operation_)["name"] = "none";
    (*operation_)["outcome"] = "none";
    (*operation_)["message"] = nullptr;
    (*operation_)["reason"] = nullptr;
}

// Defined here because destroying a unique_ptr<Json> needs the complete Json type, which this file
// includes.
JsonReport::~JsonReport() = default;

// Builds the document from copies of the gathered state and changes nothing, so it can be called
// more than once.
std::string JsonReport::document(int status) const {
    Json root = Json::object();
    root["schema"] = kJsonSchema;
    // A part that was not reported is written as null instead of being left out, so the top-level
    // keys are the same in each document.
    const auto member = [&](const char* name, const std::unique_ptr<Json>& object) {
        if (object) {
            root[name] = *object;
        } else {
            root[name] = nullptr;
        }
    };
    member("device", device_);
    member("identity", identity_);
    member("operation", operation_);
    member("error", error_);
    root["port_failures"] = *port_failures_;
    root["exit_status"] = status;
    return document_text(root);
}

// Text for the operator is dropped: stdout must carry nothing but the document finish writes, or a
// program could not parse it.
void JsonReport::say(std::string_view /*text*/) {}

void JsonReport::found(const OpenedDevice& device) {
    device_ = device_object(device);
}

void JsonReport::not_found(gint32 vendor, gint32 product, bool searched) {
    // An error already recorded is kept, since no_device may have given a more exact reason and
    // the candidates. no_device itself overwrites without this check.
    if (error_) {
        return;
    }
    g_autofree gchar* text =
        searched ? g_strdup("No labeler devices found!")
                 : g_strdup_printf("Device not found at %04x:%04x.", static_cast<unsigned>(vendor),
                                   static_cast<unsigned>(product));
    error_ = error_object(NoDevice::NotFound, text, {});
}

void JsonReport::no_device(NoDevice reason, const std::string& message,
                           const std::vector<Candidate>& candidates) {
    error_ = error_object(reason, message, candidates);
}

// Creates the identity on first use, so it stays null in the document if identity() is not called.
// All four keys are set up as absent here, and identity() then has to fill in just the parts that
// arrived.
Json& JsonReport::identity_object() {
    if (!identity_) {
        identity_ = std::make_unique<Json>(Json::object());
        set_device_text(*identity_, "manufacturer", std::nullopt);
        set_device_text(*identity_, "device_name", std::nullopt);
        (*identity_)["firmware"] = nullptr;
        set_device_text(*identity_, "serial_number", std::nullopt);
    }
    return *identity_;
}

// Absent parts are skipped rather than written as null, so a later call with fewer parts does not
// erase what an earlier one stored.
void JsonReport::identity(const DeviceIdentity& identity) {
    Json& object = identity_object();
    if (identity.manufacturer) {
        set_device_text(object, "manufacturer", identity.manufacturer);
    }
    if (identity.device_name) {
        set_device_text(object, "device_name", identity.device_name);
    }
    if (const auto& firmware = identity.firmware) {
        Json version = Json::object();
        set_optional_int(version, "major", firmware->major);
        // The APS mechanism's version has no minor number; the tool counts it as 0.
        set_optional_int(version, "minor",
                         identity.three_fields
                             ? firmware->minor
                             : (firmware->major ? std::optional<gint32>(0) : std::nullopt));
        set_optional_int(version, "revision", firmware->revision);
        // Written whether or not the numbers parsed, so an unexpected version can still be seen.
        set_device_text(version, "text", firmware->text);
        object["firmware"] = std::move(version);
    }
    if (identity.serial_number) {
        set_device_text(object, "serial_number", identity.serial_number);
    }
}

// Call this before result() or refused(). The outcome starts as "done" and is replaced if
// something goes wrong later, so success needs no further call. The meaning of `value` depends on
// the operation: a class for CalibratePrt, a width code for Head, and unused for the others.
void JsonReport::operation(Operation operation, gint32 value) {
    (*operation_)["name"] = operation_name(operation);
    set_outcome(operation == Operation::None ? "none" : "done");
    // Opens the span in which failed() may change the outcome.
    running_ = operation != Operation::None;
    if (operation == Operation::CalibratePrt) {
        (*operation_)["class"] = value;
    } else if (operation == Operation::Head) {
        (*operation_)["width_mm"] = width_mm(value);
        (*operation_)["width_read_mm"] = nullptr;
    } else if (operation == Operation::HeadRead) {
        (*operation_)["width_read_mm"] = nullptr;
    }
}

void JsonReport::set_outcome(const char* outcome) {
    (*operation_)["outcome"] = outcome;
}

void JsonReport::refused(Refusal reason, std::string_view message) {
    set_outcome("refused");
    // From here a later failed(), for instance through port_failure, cannot turn "refused" into
    // "failed".
    running_ = false;
    (*operation_)["message"] = message_text(message);
    (*operation_)["reason"] = refusal_name(reason);
}

void JsonReport::failed() {
    // Outside a running operation a failure leaves the outcome alone. A port failure after
    // operation(None), for example, is still listed in port_failures while the outcome stays
    // "none".
    if (running_) {
        set_outcome("failed");
    }
}

// Replaces the message stored before. The text is made valid UTF-8 because nlohmann's dump throws
// on invalid bytes by default.
void JsonReport::message(std::string_view line) {
    (*operation_)["message"] = valid_utf8(message_text(line));
}

void JsonReport::result(const OperationResult& result) {
    // The document keeps the last line: the one that tells how the operation ended.
    if (!result.lines.empty()) {
        message(result.lines.back());
    }
    // The answer is given twice, as an array of byte values and as hex: the bytes 0x31 0x0a become
    // [49, 10] and "310a".
    if (result.answer) {
        Json list = Json::array();
        for (const guint8 byte : *result.answer) {
            list.push_back(byte);
        }
        (*operation_)["answer"] = std::move(list);
        const std::string raw(result.answer->begin(), result.answer->end());
        (*operation_)["answer_hex"] = hex_text(raw);
    }
    // Present when a width was written and the setting mode was entered, see go_set_width. A width
    // that was just read takes the branch below; with revision 16 neither applies and
    // width_read_mm stays null.
    if (result.width_requested) {
        const std::optional<gint32>& read_back = result.width_read_back;
        set_optional_int(
            *operation_, "width_read_mm",
            read_back ? std::optional<std::int64_t>(width_mm(*read_back)) : std::nullopt);
        // Comes after the lines above, so the width message replaces the last of them.
        message(width_result_line(*result.width_requested, read_back));
        // The write counts as done when the printer names the same code. For a requested 1 (80 mm)
        // and a read-back of 0, width_read_mm is 56 and the outcome "failed"; no read-back at all
        // fails as well.
        if (!read_back || *read_back != *result.width_requested) {
            failed();
        }
    } else if (result.width_read_back) {
        (*operation_)["width_read_mm"] = width_mm(*result.width_read_back);
    }
    // Checked apart from the widths, since a refused setting mode fails without carrying any
    // width.
    if (result.failed) {
        failed();
    }
}

void JsonReport::write_failed() {
    failed();
}

// Keeps the failures in the order they happened, with the raw status, and also fails a running
// operation. test_aps_ret passes its `msg` as the label.
void JsonReport::port_failure(std::string_view label, gint32 status) {
    Json record = Json::object();
    record["label"] = valid_utf8(label);
    record["status"] = status;
    port_failures_->push_back(std::move(record));
    failed();
}

// Writes the document by its size in one call and flushes it, so that it does not wait in the
// stdio buffer.
void JsonReport::finish(int status) {
    const std::string text = document(status);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// `devices` and `listed` run in parallel: entry i of both must describe the same device, and
// `devices` must be at least as long as `listed`, as the loop indexes it without a check.
std::string list_document(std::span<const aps_device_info_t> devices,
                          const std::vector<Candidate>& listed, const ListedChoice& choice,
                          const std::vector<Candidate>& bus) {
    Json entries = Json::array();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const aps_device_info_t& device = devices[i];
        Json object = candidate_object(listed[i]);
        // The search covers the whole bus when it is given, so a twin that the listing leaves out
        // still counts. With an empty `bus` the listed devices are compared among themselves.
        object["serial_shared"] = shared_on_bus(bus.empty() ? listed : bus, listed[i]);
        object["serial_empty"] = serial_empty(listed[i]);
        set_optional_string(
            object, "driver",
            device.driver != nullptr ? std::optional<std::string>(device.driver) : std::nullopt);
        const std::string access = access_name(device);
        // APS_ACCESS_ERROR means the check itself failed. The entry then has access "denied" and
        // the errno name, such as "EIO", in access_error; for the other states access_error is
        // absent.
        const bool known = device.access != APS_ACCESS_ERROR;
        // A check that failed otherwise still means the device cannot be used.
        object["access"] = known ? access : "denied";
        set_optional_string(object, "access_error",
                            known ? std::nullopt : std::optional<std::string>(access));
        object["in_use"] = static_cast<bool>(device.held);
        set_optional_string(
            object, "descriptor_error",
            device.descriptor_error != 0
                ? std::optional<std::string>(aps_usb_error_name(device.descriptor_error))
                : std::nullopt);
        entries.push_back(std::move(object));
    }
    Json root = Json::object();
    root["schema"] = kJsonSchema;
    root["devices"] = std::move(entries);
    // `chosen` and `error` are both written in any case, as null when the choice has no device or
    // no reason.
    root["chosen"] = choice.chosen ? candidate_object(*choice.chosen) : Json(nullptr);
    root["error"] = choice.reason
                        ? no_device_object(*choice.reason, choice.message, choice.candidates)
                        : Json(nullptr);
    return document_text(root);
}

}  // namespace prt
