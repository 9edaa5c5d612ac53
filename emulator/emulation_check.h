// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether a command would really run against the emulated bus: a dry run must never reach a
// real labeler.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qmr::emu {

// Checked before the command runs, in the command itself where it counts: the dynamic loader
// of the program that would be executed (the interpreter of a script) is asked, with
// LD_TRACE_LOADED_OBJECTS, which objects it would load in `environment`; umockdev's preload
// must be among them, and UMOCKDEV_DIR must name the testbed with its mocked /sys. A
// statically linked or set-id program ignores LD_PRELOAD, so it is refused without being
// started. Returns why the command must not run, or nullopt when it may.
std::optional<std::string> emulation_refusal(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment);

}  // namespace qmr::emu
