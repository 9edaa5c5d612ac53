// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting children in the emulated environment.
#pragma once

#include <string>
#include <vector>

#include "labeler_emulator.h"

namespace qmr::emu::detail {

// Runs argv (looked up in PATH when it has no slash) with the emulator's environment and
// this process's standard streams; returns its exit status, 128 + signal if killed, or 127
// if it could not be started.
int run_inheriting_streams(const Emulator& emulator, const std::vector<std::string>& argv);

}  // namespace qmr::emu::detail
