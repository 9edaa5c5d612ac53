// SPDX-License-Identifier: LGPL-2.1-or-later
// The runs the benchmark measures: for each, the emulated labeler, the tool's command line and
// input, what its output must show, and the same exchange as the reference client's steps.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "labeler_emulator.h"

namespace bench {

struct Scenario {
    std::string key;
    std::function<qmr::emu::DeviceSpec()> device;
    std::vector<std::string> tool_args;
    std::string input;   // the tool's standard input
    std::string expect;  // text the tool's output must contain
    int expect_status = 0;
    std::string vid_pid;
    std::vector<std::string> steps;  // reference_client.c's steps
};

// `busy_polls`: how many status polls the calibrating APS answers busy.
std::vector<Scenario> scenarios(int busy_polls);

}  // namespace bench
