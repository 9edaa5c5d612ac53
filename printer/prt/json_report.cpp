// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_report.h"

#include <cstdio>

#include "head_width.h"
#include "settings.h"

namespace prt {
namespace {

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
        default:
            return "none";
    }
}

const char* reason_name(NoDevice reason) {
    switch (reason) {
        case NoDevice::NotFound:
            return "not_found";
        case NoDevice::Permission:
            return "permission";
        case NoDevice::Busy:
            return "busy";
        case NoDevice::Gone:
            return "gone";
        case NoDevice::Ambiguous:
            return "ambiguous";
        default:
            return "other";
    }
}

gint64 width_mm(gint32 code) {
    return code == 0 ? 56 : 80;
}

JsonObjectPtr error_object(NoDevice reason, const std::string& message,
                           const std::vector<Candidate>& candidates) {
    JsonObjectPtr error(json_object_new());
    json_object_set_string_member(error.get(), "reason", reason_name(reason));
    json_object_set_string_member(error.get(), "message", valid_utf8(message).c_str());
    JsonArray* list = json_array_new();
    for (const Candidate& candidate : candidates) {
        json_array_add_object_element(list, candidate_object(candidate).release());
    }
    json_object_set_array_member(error.get(), "candidates", list);
    return error;
}

JsonObjectPtr device_object(const OpenedDevice& device) {
    JsonObjectPtr object(json_object_new());
    json_object_set_string_member(object.get(), "vendor_id",
                                  hex_id(static_cast<guint32>(device.vendor_id)).c_str());
    json_object_set_string_member(object.get(), "product_id",
                                  hex_id(static_cast<guint32>(device.product_id)).c_str());
    const Candidate* listed = device.listed ? &*device.listed : nullptr;
    json_object_set_string_member(object.get(), "kind",
                                  kind_name(kind_for(device.vendor_id, device.product_id)));
    set_optional_int(object.get(), "bus",
                     listed != nullptr ? std::optional<gint64>(listed->bus) : std::nullopt);
    set_optional_int(object.get(), "device",
                     listed != nullptr ? std::optional<gint64>(listed->device) : std::nullopt);
    set_optional_string(object.get(), "port", listed != nullptr ? listed->port : std::nullopt);
    set_device_text(
        object.get(), "serial",
        device.serial ? device.serial : (listed != nullptr ? listed->serial : std::nullopt));
    return object;
}

}  // namespace

std::string message_text(std::string_view line) {
    while (!line.empty() && (line.front() == '\t' || line.front() == '\n')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return std::string(line);
}

JsonReport::JsonReport() : operation_(json_object_new()), port_failures_(json_array_new()) {
    json_object_set_string_member(operation_.get(), "name", "none");
    json_object_set_string_member(operation_.get(), "outcome", "none");
    json_object_set_null_member(operation_.get(), "message");
}

JsonReport::~JsonReport() {
    json_array_unref(port_failures_);
}

std::string JsonReport::document(int status) const {
    JsonObjectPtr root(json_object_new());
    json_object_set_int_member(root.get(), "schema", kJsonSchema);
    const auto member = [&](const char* name, const JsonObjectPtr& object) {
        if (object) {
            json_object_set_object_member(root.get(), name, json_object_ref(object.get()));
        } else {
            json_object_set_null_member(root.get(), name);
        }
    };
    member("device", device_);
    member("identity", identity_);
    member("operation", operation_);
    member("error", error_);
    json_object_set_array_member(root.get(), "port_failures", json_array_ref(port_failures_));
    json_object_set_int_member(root.get(), "exit_status", status);
    return document_text(root.get());
}

void JsonReport::say(std::string_view /*text*/) {}

void JsonReport::found(const OpenedDevice& device) {
    device_ = device_object(device);
}

void JsonReport::not_found(gint32 vendor, gint32 product, bool searched) {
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

JsonObject* JsonReport::identity_object() {
    if (!identity_) {
        identity_.reset(json_object_new());
        set_device_text(identity_.get(), "manufacturer", std::nullopt);
        set_device_text(identity_.get(), "device_name", std::nullopt);
        json_object_set_null_member(identity_.get(), "firmware");
        set_device_text(identity_.get(), "serial_number", std::nullopt);
    }
    return identity_.get();
}

void JsonReport::identity(Identity item, std::string_view text) {
    const char* name = item == Identity::Manufacturer ? "manufacturer"
                       : item == Identity::DeviceName ? "device_name"
                                                      : "serial_number";
    set_device_text(identity_object(), name, std::string(text));
}

void JsonReport::aps_identity(std::string_view device_name) {
    set_device_text(identity_object(), "manufacturer", std::string("APS"));
    set_device_text(identity_object(), "device_name", std::string(device_name));
}

void JsonReport::firmware(const Firmware& firmware, bool three_fields) {
    JsonObjectPtr object(json_object_new());
    set_optional_int(object.get(), "major", firmware.major);
    // The APS mechanism's version has no minor number; the tool counts it as 0.
    set_optional_int(
        object.get(), "minor",
        three_fields ? firmware.minor : (firmware.major ? std::optional<gint32>(0) : std::nullopt));
    set_optional_int(object.get(), "revision", firmware.revision);
    set_device_text(object.get(), "text", firmware.text);
    json_object_set_object_member(identity_object(), "firmware", object.release());
}

void JsonReport::unknown_vendor(gint32 /*vendor*/) {
    (void)identity_object();
}

void JsonReport::identity_end() {
    (void)identity_object();
}

void JsonReport::operation(Operation operation) {
    json_object_set_string_member(operation_.get(), "name", operation_name(operation));
    set_outcome(operation == Operation::None ? "none" : "done");
    running_ = operation != Operation::None;
    if (operation == Operation::CalibratePrt) {
        json_object_set_int_member(operation_.get(), "class", label_len);
    } else if (operation == Operation::Head) {
        json_object_set_int_member(operation_.get(), "width_mm", width_mm(header_width));
        json_object_set_null_member(operation_.get(), "width_read_mm");
    }
}

void JsonReport::set_outcome(const char* outcome) {
    json_object_set_string_member(operation_.get(), "outcome", outcome);
}

void JsonReport::refused(std::string_view message) {
    set_outcome("refused");
    running_ = false;
    json_object_set_string_member(operation_.get(), "message", message_text(message).c_str());
}

void JsonReport::message(std::string_view line) {
    json_object_set_string_member(operation_.get(), "message",
                                  valid_utf8(message_text(line)).c_str());
}

void JsonReport::failed() {
    if (running_) {
        set_outcome("failed");
    }
}

void JsonReport::write_failed() {
    failed();
}

void JsonReport::answer(std::span<const guint8> bytes) {
    JsonArray* list = json_array_new();
    for (const guint8 byte : bytes) {
        json_array_add_int_element(list, byte);
    }
    json_object_set_array_member(operation_.get(), "answer", list);
    const std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    json_object_set_string_member(operation_.get(), "answer_hex", hex_text(raw).c_str());
}

void JsonReport::head_width(gint32 requested, std::optional<gint32> read_back) {
    set_optional_int(operation_.get(), "width_read_mm",
                     read_back ? std::optional<gint64>(width_mm(*read_back)) : std::nullopt);
    message(width_result_line(requested, read_back));
    if (!read_back || *read_back != requested) {
        failed();
    }
}

void JsonReport::port_failure(std::string_view label, gint32 status) {
    JsonObjectPtr record(json_object_new());
    json_object_set_string_member(record.get(), "label", valid_utf8(label).c_str());
    json_object_set_int_member(record.get(), "status", status);
    json_array_add_object_element(port_failures_, record.release());
    failed();
}

void JsonReport::finish(int status) {
    const std::string text = document(status);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace prt
