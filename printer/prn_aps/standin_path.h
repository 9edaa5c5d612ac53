// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the port layer looks for our vendor-library stand-in when the dynamic loader does not
// find the soname. Two objects define it: the programs run from the build tree take the
// stand-in the same build made, the installed programs the installed one.
#pragma once

namespace prn_aps {

const char* gebe_standin_path();

}  // namespace prn_aps
