// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "field_text.h"
#include "json_values.h"
#include "labeler_choice.h"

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

// What a run would choose, for the devices listed with the request's identifiers and
// selectors.
// Whether another labeler on the whole bus carries the serial of `device`.
bool shared_on_bus(const std::vector<Candidate>& bus, const Candidate& device) {
    const auto at = std::find_if(bus.begin(), bus.end(), [&](const Candidate& c) {
        return c.bus == device.bus && c.device == device.device;
    });
    return at != bus.end() && serial_shared(bus, static_cast<std::size_t>(at - bus.begin()));
}

ListedChoice listed_choice(const char* program, const Choice& choice, const Selector& selector,
                           const std::vector<Candidate>& listed) {
    ListedChoice verdict;
    if (choice.status == ChoiceStatus::Chosen) {
        for (const Attempt& attempt : choice.attempts) {
            if (attempt.device) {
                verdict.chosen = attempt.device;
                return verdict;
            }
        }
    }
    verdict.reason =
        choice.status == ChoiceStatus::Ambiguous ? NoDevice::Ambiguous : NoDevice::NotFound;
    verdict.message = choice_refusal(program, choice, selector, listed);
    verdict.candidates =
        choice.status == ChoiceStatus::Ambiguous ? choice.fitting : labelers(listed);
    return verdict;
}

}  // namespace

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
                          const std::vector<Candidate>& listed, const ListedChoice& choice,
                          const std::vector<Candidate>& bus) {
    Json entries = Json::array();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const aps_device_info_t& device = devices[i];
        Json object = candidate_object(listed[i]);
        object["serial_shared"] = shared_on_bus(bus.empty() ? listed : bus, listed[i]);
        object["serial_empty"] = serial_empty(listed[i]);
        set_optional_string(
            object, "driver",
            device.driver != nullptr ? std::optional<std::string>(device.driver) : std::nullopt);
        const std::string access = access_name(device);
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
    root["chosen"] = choice.chosen ? candidate_object(*choice.chosen) : Json(nullptr);
    root["error"] = choice.reason
                        ? no_device_object(*choice.reason, choice.message, choice.candidates)
                        : Json(nullptr);
    return document_text(root);
}

int list_attached_devices(const char* program, const Listing& listing, const Request& request) {
    if (listing.failed()) {
        const std::string line = std::string(program) + ": the USB devices cannot be listed";
        std::fprintf(stderr, "%s\n", line.c_str());
        if (request.json_output) {
            std::fputs(
                list_document({}, {}, {std::nullopt, NoDevice::ListingFailed, line, {}}).c_str(),
                stdout);
        }
        return 1;
    }
    const std::vector<Candidate>& listed = listing.candidates();
    const Choice choice = choose_labeler(listed, request.vendor_id.value_or(-1),
                                         request.device_id.value_or(-1), request.selector);
    const bool narrowed = request.selector.any() || request.vendor_id || request.device_id;
    std::vector<aps_device_info_t> shown;
    std::vector<Candidate> shown_listed;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Candidate& device = listed[i];
        const bool fits_choice = std::any_of(
            choice.fitting.begin(), choice.fitting.end(),
            [&](const Candidate& c) { return c.bus == device.bus && c.device == device.device; });
        if (!narrowed || fits_choice) {
            shown.push_back(listing.devices()[i].info);
            shown_listed.push_back(device);
        }
    }
    const ListedChoice verdict = listed_choice(program, choice, request.selector, listed);
    if (request.json_output) {
        std::fputs(list_document(shown, shown_listed, verdict, listed).c_str(), stdout);
    } else {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Whether a serial is shared is a fact of the whole bus, not of what is shown.
            const std::size_t index =
                static_cast<std::size_t>(std::find_if(listed.begin(), listed.end(),
                                                      [&](const Candidate& c) {
                                                          return c.bus == shown_listed[i].bus &&
                                                                 c.device == shown_listed[i].device;
                                                      }) -
                                         listed.begin());
            std::printf("%s\n", listed_line(shown[i], listed, index).c_str());
        }
    }
    std::fflush(stdout);
    if (narrowed && verdict.reason) {
        std::fprintf(stderr, "%s\n", verdict.message.c_str());
        return 1;
    }
    if (labelers(listed).empty()) {
        std::fprintf(stderr, "%s: no labeler is attached\n", program);
        return 1;
    }
    return 0;
}

}  // namespace prt
