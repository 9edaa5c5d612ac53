// SPDX-License-Identifier: LGPL-2.1-or-later
// Which labeler a run would open, decided once from one listing: the search order, the named
// identifiers, the --serial and --port selectors, ambiguity and not found. Pure: nothing is
// opened here. The run opens what this chose; --list shows it.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "selection.h"

namespace prt {

// The identifiers a run looks for.
struct DeviceChoice {
    gint32 vendor_id;
    gint32 device_id;
    gboolean search;  // the searched families of the table, in its order
};

// The identifiers to look for, for --vendor/--device (-1 when not given).
DeviceChoice choose_identifiers(gint32 vendor, gint32 device);

// One open to try: these identifiers, at the listed device when the listing has one.
struct Attempt {
    gint32 vendor_id;
    gint32 device_id;
    std::optional<Candidate> device;
};

enum class ChoiceStatus {
    Chosen,     // the attempts say what to open, in order, until one opens
    Ambiguous,  // the selectors fit several devices: nothing is opened
    NotFound,   // no device fits: nothing is opened
};

struct Choice {
    ChoiceStatus status = ChoiceStatus::NotFound;
    DeviceChoice ids{};
    bool selected = false;  // --serial or --port given
    // Without a selector, one per identifiers to look for, with the first device listed with
    // them; with a selector, the one device that fits. The identifiers of the last one are the
    // ones a failed run names.
    std::vector<Attempt> attempts;
    // The listed devices that fit the identifiers and selectors, in listing order.
    std::vector<Candidate> fitting;
};

Choice choose_labeler(const std::vector<Candidate>& listed, gint32 vendor, gint32 device,
                      const Selector& selector);

// The operator's line (under `program`'s name) for a choice with a selector that opens
// nothing, ambiguous or not found; empty when the choice has a device to open.
std::string choice_refusal(const char* program, const Choice& choice, const Selector& selector,
                           const std::vector<Candidate>& listed);

// The listed devices of a known family.
std::vector<Candidate> labelers(const std::vector<Candidate>& listed);

}  // namespace prt
