// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_list.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "json_report.h"
#include "labeler_choice.h"
#include "text_report.h"

namespace prt {
namespace {

// What a run would choose, for the devices listed with the request's identifiers and
// selectors.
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
        write_listing_text(shown, shown_listed, listed);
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
