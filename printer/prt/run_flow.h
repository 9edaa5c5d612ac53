// SPDX-License-Identifier: LGPL-2.1-or-later
// One run of the tool: the request, the listing, the device choice and opening, then reset or
// one operation.
#pragma once

namespace prt {

// The whole run; returns the exit status: 0, 1, or -1 after a reset.
int run(int argc, char** argv);

}  // namespace prt
