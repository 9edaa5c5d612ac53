// SPDX-License-Identifier: LGPL-2.1-or-later
#include "labeler_choice.h"

#include "labeler_families.h"
#include "prn_aps.h"

namespace prt {
namespace {

// Going through unsigned keeps the bit pattern of a negative id well defined: 0x2aaf stays 0x2aaf,
// and -1 becomes 0xffff.
guint16 low16(gint32 id) {
    return static_cast<guint16>(static_cast<guint32>(id) & 0xFFFFU);
}

// Named identifiers give one pair; a search gives a pair for each searched row of the family
// table, in table order, which is also the order of the attempts.
std::vector<DeviceChoice> identifiers_to_try(const DeviceChoice& ids) {
    if (!ids.search) {
        return {ids};
    }
    std::vector<DeviceChoice> searched;
    for (const qmr::LabelerFamily& family : qmr::kLabelerFamilies) {
        if (family.searched) {
            searched.push_back({family.vendor_id, family.product_id, TRUE});
        }
    }
    return searched;
}

// "APS or PRT" for a search, "2aaf:5562" for named identifiers.
std::string searched_text(const DeviceChoice& ids) {
    if (!ids.search) {
        return hex_ids(ids.vendor_id, ids.device_id);
    }
    std::string names;
    for (const qmr::LabelerFamily& family : qmr::kLabelerFamilies) {
        if (family.searched) {
            names += (names.empty() ? "" : " or ") + std::string(family.name);
        }
    }
    return names;
}

}  // namespace

// Without a vendor the result is a search, and the device argument is not consulted. The ids then
// hold the first searched family, so code that reads them must check search before treating them
// as the operator's own.
DeviceChoice choose_identifiers(gint32 vendor, gint32 device) {
    if (vendor == -1) {
        // front() needs at least one searched family in the table; with none the list would be
        // empty.
        const DeviceChoice first = identifiers_to_try({0, 0, TRUE}).front();
        return {first.vendor_id, first.device_id, TRUE};
    }
    // A searched family's vendor alone names its labeler.
    for (const qmr::LabelerFamily& family : qmr::kLabelerFamilies) {
        if (family.searched && family.vendor_id == static_cast<guint32>(vendor)) {
            return {vendor, device == -1 ? family.product_id : device, FALSE};
        }
    }
    // For a vendor outside the searched families a missing device id is passed on as -1.
    return {vendor, device, FALSE};
}

std::vector<Candidate> labelers(const std::vector<Candidate>& listed) {
    std::vector<Candidate> known;
    for (const Candidate& candidate : listed) {
        if (candidate.kind != APS_KIND_UNKNOWN) {
            known.push_back(candidate);
        }
    }
    return known;
}

// With a selector the matches of all pairs are pooled first and judged together; without one each
// pair becomes an attempt of its own.
Choice choose_labeler(const std::vector<Candidate>& listed, gint32 vendor, gint32 device,
                      const Selector& selector) {
    Choice choice;
    choice.ids = choose_identifiers(vendor, device);
    choice.selected = selector.any();
    const std::vector<DeviceChoice> tried = identifiers_to_try(choice.ids);
    for (const DeviceChoice& ids : tried) {
        const std::vector<Candidate> found =
            fitting(listed, low16(ids.vendor_id), low16(ids.device_id), selector);
        // Matches are added pair by pair, so in a search they are grouped by family in search
        // order.
        choice.fitting.insert(choice.fitting.end(), found.begin(), found.end());
        // A pair with no listed device still gets an attempt, with an empty device. If two pairs
        // are tried and the second alone is listed, there are two attempts and the second one
        // carries the device.
        if (!choice.selected) {
            choice.attempts.push_back(
                {ids.vendor_id, ids.device_id,
                 found.empty() ? std::nullopt : std::optional<Candidate>(found.front())});
        }
    }
    if (choice.selected) {
        // Across the searched families too: a serial number on an APS and on a PRT names two.
        if (choice.fitting.size() > 1) {
            // The attempts stay empty here, so the caller has nothing to open.
            choice.status = ChoiceStatus::Ambiguous;
            return choice;
        }
        if (choice.fitting.empty()) {
            choice.status = ChoiceStatus::NotFound;
            // The last pair tried is recorded without a device, so that a failed run still has
            // identifiers to name.
            choice.attempts.push_back({tried.back().vendor_id, tried.back().device_id, {}});
            return choice;
        }
        // This refers into fitting while the next line grows attempts, a different vector, so the
        // reference stays valid.
        const Candidate& one = choice.fitting.front();
        choice.attempts.push_back({one.vendor_id, one.product_id, one});
        choice.status = ChoiceStatus::Chosen;
        return choice;
    }
    // Without a selector a run tries each in turn; a device the listing cannot show (another
    // vendor's) may still open, so only the listing's answer is known here.
    choice.status = choice.fitting.empty() ? ChoiceStatus::NotFound : ChoiceStatus::Chosen;
    return choice;
}

std::string choice_refusal(const char* program, const Choice& choice, const Selector& selector,
                           const std::vector<Candidate>& listed) {
    if (choice.status == ChoiceStatus::Ambiguous) {
        return std::string(program) + ": " + selector.describe() + " fits " +
               std::to_string(choice.fitting.size()) +
               " attached labelers, none was opened: " + places_text(choice.fitting) +
               "; choose one with --port";
    }
    // A chosen labeler gives an empty string, which callers can take as no refusal.
    if (choice.status != ChoiceStatus::NotFound) {
        return {};
    }
    if (!selector.any()) {
        return std::string(program) + ": no labeler " + searched_text(choice.ids) +
               " is attached; attached: " + places_text(labelers(listed));
    }
    // In a search the ids are merely those of the first searched family, so the test below also
    // requires named identifiers before it prints them.
    const qmr::LabelerFamily* family = qmr::family_of(static_cast<guint32>(choice.ids.vendor_id),
                                                      static_cast<guint32>(choice.ids.device_id));
    // The vendor-library printer is named, as its library alone once decided for it.
    const std::string named =
        !choice.ids.search && family != nullptr && family->backend == qmr::Backend::VendorLibrary
            ? hex_ids(choice.ids.vendor_id, choice.ids.device_id) + " "
            : "";
    return std::string(program) + ": no labeler " + named + "fits " + selector.describe() +
           "; attached: " + places_text(labelers(listed));
}

}  // namespace prt
