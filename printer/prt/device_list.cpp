// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_list.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "attached.h"
#include "json_values.h"

namespace prt {
namespace {

std::string access_name(const aps_device_info_t& device) {
    switch (device.access) {
        case APS_ACCESS_OK:
            return "ok";
        case APS_ACCESS_DENIED:
            return "denied";
        case APS_ACCESS_GONE:
            return "gone";
        default: {
            const char* name = strerrorname_np(device.access_errno);
            return name != nullptr ? name : "errno-" + std::to_string(device.access_errno);
        }
    }
}

bool safe_byte(unsigned char byte) {
    return byte > ' ' && byte < 0x7F && byte != '\\';
}

}  // namespace

std::string field_value(const char* text) {
    if (text == nullptr || *text == '\0') {
        return "-";
    }
    std::string value;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (safe_byte(byte)) {
            value += *c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            value += escaped;
        }
    }
    return value;
}

std::string device_line(const aps_device_info_t& device) {
    char head[64];
    std::snprintf(head, sizeof head, "bus=%03u device=%03u id=%04x:%04x kind=", device.bus_number,
                  device.device_address, device.idVendor, device.idProduct);
    std::string line = std::string(head) + kind_name(device.kind);
    line += " serial=" + field_value(device.serial);
    line += " driver=" + field_value(device.driver);
    line += " access=" + access_name(device);
    line += device.held ? " in-use=yes" : " in-use=no";
    if (device.descriptor_error != 0) {
        line += std::string(" descriptor=") + aps_usb_error_name(device.descriptor_error);
    }
    return line;
}

std::string serial_check(const std::vector<Candidate>& listed, std::size_t index) {
    if (serial_empty(listed[index])) {
        return "empty";
    }
    return serial_shared(listed, index) ? "shared" : "ok";
}

std::string listed_line(const aps_device_info_t& device, const std::vector<Candidate>& listed,
                        std::size_t index) {
    const Candidate& candidate = listed[index];
    return device_line(device) +
           " port=" + field_value(candidate.port ? candidate.port->c_str() : nullptr) +
           " serial-check=" + serial_check(listed, index);
}

std::string list_document(std::span<const aps_device_info_t> devices,
                          const std::vector<Candidate>& listed) {
    JsonArray* entries = json_array_new();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const aps_device_info_t& device = devices[i];
        JsonObjectPtr entry = candidate_object(listed[i]);
        JsonObject* object = entry.get();
        json_object_set_boolean_member(object, "serial_shared", serial_shared(listed, i));
        json_object_set_boolean_member(object, "serial_empty", serial_empty(listed[i]));
        set_optional_string(
            object, "driver",
            device.driver != nullptr ? std::optional<std::string>(device.driver) : std::nullopt);
        const std::string access = access_name(device);
        const bool known = device.access != APS_ACCESS_ERROR;
        // A check that failed otherwise still means the device cannot be used.
        json_object_set_string_member(object, "access", known ? access.c_str() : "denied");
        set_optional_string(object, "access_error",
                            known ? std::nullopt : std::optional<std::string>(access));
        json_object_set_boolean_member(object, "in_use", device.held);
        set_optional_string(
            object, "descriptor_error",
            device.descriptor_error != 0
                ? std::optional<std::string>(aps_usb_error_name(device.descriptor_error))
                : std::nullopt);
        json_array_add_object_element(entries, entry.release());
    }
    JsonObjectPtr root(json_object_new());
    json_object_set_int_member(root.get(), "schema", kJsonSchema);
    json_object_set_array_member(root.get(), "devices", entries);
    return document_text(root.get());
}

int list_attached_devices(const char* program, bool json) {
    const DeviceList list;
    if (list.failed()) {
        std::fprintf(stderr, "%s: the USB devices cannot be listed\n", program);
        if (json) {
            std::fputs(list_document({}, {}).c_str(), stdout);
        }
        return 1;
    }
    std::vector<Candidate> listed;
    bool labeler = false;
    for (const aps_device_info_t& device : list.devices()) {
        listed.push_back(candidate_from(device));
        labeler = labeler || device.kind != APS_KIND_UNKNOWN;
    }
    if (json) {
        std::fputs(list_document(list.devices(), listed).c_str(), stdout);
    } else {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            std::printf("%s\n", listed_line(list.devices()[i], listed, i).c_str());
        }
    }
    if (!labeler) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: no labeler is attached\n", program);
    }
    return labeler ? 0 : 1;
}

}  // namespace prt
