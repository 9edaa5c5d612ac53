// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_choice.h"

#include <cstdio>
#include <string>
#include <vector>

#include "labeler_choice.h"
#include "labeler_families.h"
#include "open_report.h"

namespace prt {
namespace {

// Opens the labeler that choose_labeler picked, telling the operator on standard error and the
// run's document through report(). open_labeler takes one of two paths: with a selector,
// open_selected tries a single attempt and refuses an ambiguous or unmatched one; without,
// open_first_found walks the attempts until a port opens. Both open through open_attempt, whose
// outcome carries the reason for a failure, and both end a success in opened(), which reports the
// device and prepares the port. An OpenedLabeler with a null port means the reason has already
// been told.
constexpr gint32 kWriteTimeoutMs = 2000;
constexpr gint32 kReadTimeoutMs = 5000;

// Standard output is flushed first, so that text printed earlier is not overtaken by this line
// when both streams go to the same terminal or file.
void tell(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Prints the found message, prepares the port and reports the device.
OpenedLabeler opened(aps_handle_usb_t port, const Attempt& attempt) {
    OpenedDevice device;
    device.vendor_id = attempt.vendor_id;
    device.product_id = attempt.device_id;
    // Stays empty when the port was opened by identifiers alone, because the listing then had no
    // entry for it.
    device.listed = attempt.device;
    g_autofree gchar* serial = aps_port_serial_number(port);
    if (serial != nullptr) {
        device.serial = serial;
    }
    report().found(device);
    (void)aps_set_write_timeout(port, kWriteTimeoutMs);
    (void)aps_set_read_timeout(port, kReadTimeoutMs);
    (void)aps_flush(port);
    return {port, attempt.vendor_id, attempt.device_id};
}

// A pair of identifiers that belongs to no known family gives null and counts as not needing a
// vendor library.
bool through_vendor_library(const Attempt& attempt) {
    const qmr::LabelerFamily* family = qmr::family_of(static_cast<guint32>(attempt.vendor_id),
                                                      static_cast<guint32>(attempt.device_id));
    return family != nullptr && family->backend == qmr::Backend::VendorLibrary;
}

// Opens the listed device of `attempt` and no other. A device the listing cannot show (not of
// a labeler vendor) is opened by its identifiers.
aps_handle_usb_t open_attempt(const Attempt& attempt, aps_open_outcome_t& outcome) {
    // The message is dropped at the end: callers build their text from `outcome`, so the error
    // only has to be freed.
    GError* error = nullptr;
    aps_handle_usb_t port = nullptr;
    if (attempt.device) {
        const Candidate& device = *attempt.device;
        port = aps_open_listed(device.bus, device.device, device.vendor_id, device.product_id,
                               device.serial ? device.serial->c_str() : nullptr, &outcome, &error);
        // Bus number 0 is taken as an outcome that names no device. The listing's values are then
        // filled in, so that the failure line can still say which device was meant.
        if (port == nullptr && outcome.bus_number == 0) {
            outcome.bus_number = device.bus;
            outcome.device_address = device.device;
            outcome.idVendor = device.vendor_id;
            outcome.idProduct = device.product_id;
        }
    } else if (!qmr::labeler_vendor(static_cast<guint32>(attempt.vendor_id)) ||
               through_vendor_library(attempt)) {
        // Another vendor's device is not listed; a vendor-library printer the listing does
        // not show is asked of its library, which says when it cannot be loaded.
        port = aps_open_explained(attempt.vendor_id, attempt.device_id, &outcome, &error);
    } else {
        // A labeler vendor's device that the listing lacks is not attached, so nothing is opened
        // and the outcome is set by hand.
        outcome.reason = APS_OPEN_NOT_PRESENT;
    }
    g_clear_error(&error);
    return port;
}

void tell_failure(const char* program, const aps_open_outcome_t& outcome) {
    // The line can be empty, and open_first_found calls this after a successful attempt too;
    // nothing is printed then.
    const std::string failure = open_failure_line(program, outcome);
    if (!failure.empty()) {
        tell(failure);
    }
}

std::vector<Candidate> with_ids(const std::vector<Candidate>& devices, const Attempt& attempt) {
    std::vector<Candidate> same;
    for (const Candidate& device : devices) {
        // Only the low 16 bits of the attempt's identifiers are compared, the width of a USB
        // identifier: a signed -1 would compare as 0xFFFF.
        if (device.vendor_id == (static_cast<guint32>(attempt.vendor_id) & 0xFFFFU) &&
            device.product_id == (static_cast<guint32>(attempt.device_id) & 0xFFFFU)) {
            same.push_back(device);
        }
    }
    return same;
}

// Without a selector the first device listed is used, as always; standard error says so when
// others would have fitted too.
void warn_of_others(const char* program, const std::vector<Candidate>& fitting_devices,
                    const Attempt& attempt) {
    // The opened device may itself be among the fitting ones, so it takes at least two for there
    // to be a choice to warn about.
    if (fitting_devices.size() < 2) {
        return;
    }
    tell(std::string(program) + ": " + std::to_string(fitting_devices.size()) +
         " attached labelers fit; using " +
         (attempt.device ? place_text(*attempt.device) : "the first one") +
         "; choose one with --serial or --port");
}

// Tries the attempts in order and stops at the first port that opens. Each failure is told as it
// happens, but the report gets only one reason at the end, kept in `worst`.
OpenedLabeler open_first_found(const char* program, const Choice& choice) {
    aps_open_outcome_t worst{};
    worst.reason = APS_OPEN_NOT_PRESENT;
    std::optional<Candidate> worst_device;
    for (const Attempt& attempt : choice.attempts) {
        aps_open_outcome_t outcome{};
        aps_handle_usb_t port = open_attempt(attempt, outcome);
        tell_failure(program, outcome);
        if (port != nullptr) {
            warn_of_others(program, with_ids(choice.fitting, attempt), attempt);
            return opened(port, attempt);
        }
        // The latest failure other than "not present" wins. With a first attempt busy and a second
        // not present, `worst` stays busy, so an attached but unusable device is not reported as
        // missing.
        if (outcome.reason != APS_OPEN_NOT_PRESENT) {
            worst = outcome;
            worst_device = attempt.device;
        }
    }
    // Needs at least one attempt in the choice; the last one supplies the identifiers for the
    // not-found message.
    const Attempt& last = choice.attempts.back();
    report().not_found(last.vendor_id, last.device_id, choice.ids.search != FALSE);
    // When every attempt was simply not present, not_found has said all there is, and no further
    // reason is added.
    if (worst.reason != APS_OPEN_NOT_PRESENT) {
        report().no_device(
            no_device_reason(worst.reason), open_failure_line(program, worst),
            worst_device ? std::vector<Candidate>{*worst_device} : std::vector<Candidate>{});
    }
    return {};
}

// Unlike open_first_found, this never moves on to another device: the operator named one, so a
// failure to open it ends the run's choice.
OpenedLabeler open_selected(const char* program, const Choice& choice, const Selector& selector,
                            const std::vector<Candidate>& listed) {
    const std::string refusal = choice_refusal(program, choice, selector, listed);
    // Tested before the attempts are looked at, since an ambiguous choice is answered with the
    // fitting devices alone.
    if (choice.status == ChoiceStatus::Ambiguous) {
        tell(refusal);
        report().no_device(NoDevice::Ambiguous, refusal, choice.fitting);
        return {};
    }
    const Attempt& attempt = choice.attempts.front();
    if (choice.status == ChoiceStatus::NotFound) {
        report().not_found(attempt.vendor_id, attempt.device_id, choice.ids.search != FALSE);
        tell(refusal);
        // The document gets all attached labelers here, not just fitting ones, so the operator can
        // see what could have been selected.
        report().no_device(NoDevice::NotFound, refusal, labelers(listed));
        return {};
    }
    aps_open_outcome_t outcome{};
    aps_handle_usb_t port = open_attempt(attempt, outcome);
    if (port != nullptr) {
        return opened(port, attempt);
    }
    tell_failure(program, outcome);
    report().not_found(attempt.vendor_id, attempt.device_id, choice.ids.search != FALSE);
    // Relies on a choice made with a selector carrying the listed device it matched.
    report().no_device(no_device_reason(outcome.reason), open_failure_line(program, outcome),
                       {*attempt.device});
    return {};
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
        case APS_OPEN_NO_LIBRARY:
            return NoDevice::NoVendorLibrary;
        // Any reason without a case of its own, including one added to the port layer later, ends
        // up here.
        default:
            return NoDevice::Other;
    }
}

OpenedLabeler open_labeler(const char* program, const Listing& listing, const Request& request) {
    // Made even when the listing failed, because the not-found report below takes its identifiers
    // from the choice. An identifier the request leaves out is passed as -1.
    const Choice choice = choose_labeler(listing.candidates(), request.vendor_id.value_or(-1),
                                         request.device_id.value_or(-1), request.selector);
    if (listing.failed()) {
        const std::string line = std::string(program) + ": the USB devices cannot be listed";
        tell(line);
        const Attempt& last = choice.attempts.back();
        report().not_found(last.vendor_id, last.device_id, choice.ids.search != FALSE);
        report().no_device(NoDevice::ListingFailed, line, {});
        return {};
    }
    return choice.selected ? open_selected(program, choice, request.selector, listing.candidates())
                           : open_first_found(program, choice);
}

}  // namespace prt
