// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_list.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "json_report.h"
#include "labeler_choice.h"
#include "metrics_text.h"
#include "text_report.h"
#include "tool_version.h"

namespace prt {
namespace {

// What a run would choose, for the devices listed with the request's identifiers and
// selectors.
ListedChoice listed_choice(const char* program, const Choice& choice, const Selector& selector,
                           const std::vector<Candidate>& listed) {
    ListedChoice verdict;
    if (choice.status == ChoiceStatus::Chosen) {
        // The first attempt with a listed device is the one shown as chosen. If no attempt has
        // one, the code falls through and the verdict becomes NotFound, even though the status was
        // Chosen.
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
    // An ambiguous choice offers just the devices that fitted; otherwise all attached labelers are
    // offered.
    verdict.candidates =
        choice.status == ChoiceStatus::Ambiguous ? choice.fitting : labelers(listed);
    return verdict;
}

// The document on standard output, or in place of --output's file. False when the file could
// not be written; the reason is then on standard error.
bool put_document(const char* program, const Request& request, const std::string& document) {
    if (!request.output_file) {
        std::fwrite(document.data(), 1, document.size(), stdout);
        std::fflush(stdout);
        return true;
    }
    if (const std::optional<std::string> failed = replace_file(*request.output_file, document)) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, request.output_file->c_str(),
                     failed->c_str());
        return false;
    }
    return true;
}

int listing_failed(const char* program, const Listing& listing, const Request& request) {
    const std::string line = std::string(program) + ": the USB devices cannot be listed";
    // A failed listing is news to a watch too: its document says so. The lines have none.
    std::optional<std::string> document;
    // Metrics take precedence when JSON is requested as well, the same order as in
    // list_attached_devices.
    if (request.metrics) {
        document = metrics_document({false, listing.listed_at_us(), {}, {}}, kVersion);
    } else if (request.json_output) {
        document = list_document({}, {}, {std::nullopt, NoDevice::ListingFailed, line, {}});
    }
    // The result of writing is ignored because the run ends with status 1 either way, and
    // put_document tells its own failure.
    if (document) {
        (void)put_document(program, request, *document);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

}  // namespace

// Works out which devices to show and what a run would choose, writes the document, and only then
// settles the exit status, so a refused selector still leaves a complete document behind.
int list_attached_devices(const char* program, const Listing& listing, const Request& request) {
    if (listing.failed()) {
        return listing_failed(program, listing, request);
    }
    const std::vector<Candidate>& listed = listing.candidates();
    const Choice choice = choose_labeler(listed, request.vendor_id.value_or(-1),
                                         request.device_id.value_or(-1), request.selector);
    // Without any selector or identifier every listed device is shown, even one the choice would
    // not take.
    const bool narrowed = request.selector.any() || request.vendor_id || request.device_id;
    std::vector<aps_device_info_t> shown;
    std::vector<Candidate> shown_listed;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Candidate& device = listed[i];
        // Bus and device address are compared because they tell two units of the same model apart,
        // where vendor and product identifiers would not.
        const bool fits_choice = std::any_of(
            choice.fitting.begin(), choice.fitting.end(),
            [&](const Candidate& c) { return c.bus == device.bus && c.device == device.device; });
        if (!narrowed || fits_choice) {
            // The same index serves both lists because candidates() keeps the order of devices().
            // Pushing to both vectors together keeps them parallel for the writers.
            shown.push_back(listing.devices()[i].info);
            shown_listed.push_back(device);
        }
    }
    // Judged against the full listing rather than the shown part, so a refusal can still name
    // labelers that the selector left out.
    const ListedChoice verdict = listed_choice(program, choice, request.selector, listed);
    std::string document;
    if (request.metrics) {
        document = metrics_document({true, listing.listed_at_us(), shown, shown_listed}, kVersion);
    } else if (request.json_output) {
        document = list_document(shown, shown_listed, verdict, listed);
    } else {
        document = listing_text(shown, shown_listed, listed);
    }
    if (!put_document(program, request, document)) {
        return 1;
    }
    // The reason is set only when no device was chosen. For an unnarrowed listing it is not
    // treated as an error here. This test applies to metrics too, unlike the one for an empty bus
    // below.
    if (narrowed && verdict.reason) {
        std::fprintf(stderr, "%s\n", verdict.message.c_str());
        return 1;
    }
    // For a watch an empty bus is what it reports, not a failure of its own.
    if (labelers(listed).empty() && !request.metrics) {
        std::fprintf(stderr, "%s: no labeler is attached\n", program);
        return 1;
    }
    return 0;
}

}  // namespace prt
