// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_choice.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "attached.h"
#include "open_report.h"
#include "run_flow.h"
#include "settings.h"

namespace prt {
namespace {

constexpr gint32 kWriteTimeoutMs = 2000;
constexpr gint32 kReadTimeoutMs = 5000;
constexpr gint32 kGebeVendorId = 0x19DB;
constexpr gint32 kGebeProductId = 0x4FDD;

using Identifiers = std::pair<gint32, gint32>;

void tell(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

guint16 low16(gint32 id) {
    return static_cast<guint16>(static_cast<guint32>(id) & 0xFFFFU);
}

std::vector<Identifiers> identifiers_to_try(const DeviceChoice& choice) {
    if (choice.search) {
        return {{kApsVendorId, kApsProductId}, {kPrtVendorId, kPrtProductId}};
    }
    return {{choice.vendor_id, choice.device_id}};
}

std::vector<Candidate> labelers(const std::vector<Candidate>& attached) {
    std::vector<Candidate> known;
    for (const Candidate& candidate : attached) {
        if (candidate.kind != APS_KIND_UNKNOWN) {
            known.push_back(candidate);
        }
    }
    return known;
}

// Prints the found message, prepares the port and reports the device.
void opened(aps_handle_usb_t port, const aps_open_outcome_t& outcome,
            const std::vector<Candidate>& attached) {
    OpenedDevice device;
    device.vendor_id = vendor_id;
    device.product_id = device_id;
    if (outcome.bus_number != 0) {
        device.listed = at_place(attached, outcome.bus_number, outcome.device_address);
    }
    g_autofree gchar* serial = aps_port_serial_number(port);
    if (serial != nullptr) {
        device.serial = serial;
    }
    report().found(device);
    (void)aps_set_write_timeout(port, kWriteTimeoutMs);
    (void)aps_set_read_timeout(port, kReadTimeoutMs);
    (void)aps_flush(port);
}

void tell_failure(const char* program, const aps_open_outcome_t& outcome) {
    const std::string failure = open_failure_line(program, outcome);
    if (!failure.empty()) {
        tell(failure);
    }
}

// Without a selector the first device libusb lists is used, as always; standard error says so
// when others would have fitted too.
void warn_of_others(const char* program, const std::vector<Candidate>& fitting_devices,
                    const aps_open_outcome_t& outcome) {
    if (fitting_devices.size() < 2) {
        return;
    }
    const std::optional<Candidate> used =
        at_place(fitting_devices, outcome.bus_number, outcome.device_address);
    tell(std::string(program) + ": " + std::to_string(fitting_devices.size()) +
         " attached labelers fit; using " + (used ? place_text(*used) : "the first one") +
         "; choose one with --serial or --port");
}

aps_handle_usb_t open_first_found(const char* program, const DeviceChoice& choice,
                                  const std::vector<Candidate>& attached) {
    aps_open_outcome_t worst{};
    worst.reason = APS_OPEN_NOT_PRESENT;
    for (const auto& [vendor, product] : identifiers_to_try(choice)) {
        vendor_id = vendor;
        device_id = product;
        GError* error = nullptr;
        aps_open_outcome_t outcome{};
        aps_handle_usb_t port = aps_open_explained(vendor, product, &outcome, &error);
        g_clear_error(&error);
        tell_failure(program, outcome);
        if (port != nullptr) {
            opened(port, outcome, attached);
            warn_of_others(program, fitting(attached, low16(vendor), low16(product), {}), outcome);
            return port;
        }
        if (outcome.reason != APS_OPEN_NOT_PRESENT) {
            worst = outcome;
        }
    }
    report().not_found(vendor_id, device_id, choice.search);
    if (worst.reason != APS_OPEN_NOT_PRESENT) {
        const std::optional<Candidate> device =
            at_place(attached, worst.bus_number, worst.device_address);
        report().no_device(no_device_reason(worst.reason), open_failure_line(program, worst),
                           device ? std::vector<Candidate>{*device} : std::vector<Candidate>{});
    }
    return nullptr;
}

void refuse_ambiguous(const char* program, const Selector& selector,
                      const std::vector<Candidate>& candidates) {
    const std::string line = std::string(program) + ": " + selector.describe() + " fits " +
                             std::to_string(candidates.size()) +
                             " attached labelers, none was opened: " + places_text(candidates) +
                             "; choose one with --port";
    tell(line);
    report().no_device(NoDevice::Ambiguous, line, candidates);
}

// One device was chosen from the listing; only it is opened. A device that is no longer where
// the listing saw it left the bus in between.
aps_handle_usb_t open_chosen(const char* program, const Selector& selector, const Candidate& chosen,
                             const std::vector<Candidate>& attached, bool searched) {
    GError* error = nullptr;
    aps_open_outcome_t outcome{};
    const char* serial = selector.serial ? selector.serial->c_str() : nullptr;
    aps_handle_usb_t port =
        chosen.port
            ? aps_open_by_port(vendor_id, device_id, chosen.port->c_str(), serial, &outcome, &error)
            : aps_open_by_serial(vendor_id, device_id, serial, &outcome, &error);
    g_clear_error(&error);
    if (port != nullptr) {
        opened(port, outcome, attached);
        return port;
    }
    if (outcome.reason == APS_OPEN_NOT_PRESENT) {
        outcome.reason = APS_OPEN_GONE;
        outcome.bus_number = chosen.bus;
        outcome.device_address = chosen.device;
        outcome.idVendor = chosen.vendor_id;
        outcome.idProduct = chosen.product_id;
    }
    tell_failure(program, outcome);
    report().not_found(vendor_id, device_id, searched);
    report().no_device(no_device_reason(outcome.reason), open_failure_line(program, outcome),
                       {chosen});
    return nullptr;
}

// The vendor library lists the GeBE printers with their serials; it decides for --serial.
aps_handle_usb_t open_gebe(const char* program, const Selector& selector,
                           const std::vector<Candidate>& attached) {
    GError* error = nullptr;
    aps_open_outcome_t outcome{};
    const char* serial = selector.serial ? selector.serial->c_str() : nullptr;
    aps_handle_usb_t port =
        selector.port ? aps_open_by_port(vendor_id, device_id, selector.port->c_str(), serial,
                                         &outcome, &error)
                      : aps_open_by_serial(vendor_id, device_id, serial, &outcome, &error);
    g_clear_error(&error);
    if (port != nullptr) {
        opened(port, outcome, attached);
        return port;
    }
    const std::vector<Candidate> listed =
        fitting(attached, low16(vendor_id), low16(device_id), selector);
    if (outcome.reason == APS_OPEN_AMBIGUOUS) {
        refuse_ambiguous(program, selector, listed);
        return nullptr;
    }
    report().not_found(vendor_id, device_id, false);
    const std::string line = std::string(program) + ": no labeler " +
                             hex_ids(vendor_id, device_id) + " fits " + selector.describe() +
                             "; attached: " + places_text(labelers(attached));
    tell(line);
    report().no_device(NoDevice::NotFound, line, labelers(attached));
    return nullptr;
}

aps_handle_usb_t open_selected(const char* program, const DeviceChoice& choice,
                               const Selector& selector, const std::vector<Candidate>& attached) {
    if (!choice.search && choice.vendor_id == kGebeVendorId && choice.device_id == kGebeProductId) {
        return open_gebe(program, selector, attached);
    }
    for (const auto& [vendor, product] : identifiers_to_try(choice)) {
        vendor_id = vendor;
        device_id = product;
        const std::vector<Candidate> found =
            fitting(attached, low16(vendor), low16(product), selector);
        if (found.size() > 1) {
            refuse_ambiguous(program, selector, found);
            return nullptr;
        }
        if (found.size() == 1) {
            return open_chosen(program, selector, found.front(), attached, choice.search);
        }
    }
    report().not_found(vendor_id, device_id, choice.search);
    const std::string line = std::string(program) + ": no labeler fits " + selector.describe() +
                             "; attached: " + places_text(labelers(attached));
    tell(line);
    report().no_device(NoDevice::NotFound, line, labelers(attached));
    return nullptr;
}

}  // namespace

NoDevice no_device_reason(gint32 open_reason) {
    switch (open_reason) {
        case APS_OPEN_NOT_PRESENT:
            return NoDevice::NotFound;
        case APS_OPEN_NO_PERMISSION:
            return NoDevice::Permission;
        case APS_OPEN_BUSY:
            return NoDevice::Busy;
        case APS_OPEN_GONE:
            return NoDevice::Gone;
        case APS_OPEN_AMBIGUOUS:
            return NoDevice::Ambiguous;
        default:
            return NoDevice::Other;
    }
}

aps_handle_usb_t open_labeler(const char* program, const Selector& selector) {
    const DeviceChoice choice = choose_identifiers(vendor_id, device_id);
    vendor_id = choice.vendor_id;
    device_id = choice.device_id;
    const std::vector<Candidate> attached =
        attached_candidates().value_or(std::vector<Candidate>{});
    return selector.any() ? open_selected(program, choice, selector, attached)
                          : open_first_found(program, choice, attached);
}

}  // namespace prt
