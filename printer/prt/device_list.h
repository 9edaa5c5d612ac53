// SPDX-License-Identifier: LGPL-2.1-or-later
// --list: the attached devices of the labelers' vendors, or those a run's choice would be
// made among, written by the run's writer (text or JSON).
#pragma once

#include "attached.h"
#include "request.h"

namespace prt {

// Lists the attached devices of `listing`, as lines or as one document. With --vendor,
// --device, --serial or --port only those that fit are listed, and the listing ends as the
// choice of a run would: an ambiguous or unfitting selector gets the run's line on standard
// error. Opens nothing. Returns the exit status: 0 when a run would find a labeler to open, 1
// otherwise.
int list_attached_devices(const char* program, const Listing& listing, const Request& request);

}  // namespace prt
