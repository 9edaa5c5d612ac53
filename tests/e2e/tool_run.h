// SPDX-License-Identifier: LGPL-2.1-or-later
// Running the built qmr-labeler against emulated labelers, and reading what the device saw.
#pragma once

#include <string>
#include <vector>

#include "device_record.h"
#include "labeler_emulator.h"

namespace e2e {

// Every end-to-end test file uses the record helpers and the emulator's names.
using namespace qmr::test;

struct ToolRun {
    int status;
    std::string out;
    std::vector<std::string> log;  // stderr lines with GLib's time stamp taken out
};

std::string tool_path();

// For tests that start the tool themselves: its argv, and its environment (the emulated
// bus, LC_ALL=C).
std::vector<std::string> tool_command(const std::vector<std::string>& args);
std::vector<std::string> tool_environment(const qmr::emu::Emulator& emulator);

ToolRun run_tool(const qmr::emu::Emulator& emulator, const std::vector<std::string>& args,
                 const std::string& input = "");
// The same with another build of the tool, e.g. the one made to be installed.
ToolRun run_program(const std::string& program, const qmr::emu::Emulator& emulator,
                    const std::vector<std::string>& args, const std::string& input = "");

struct SimRun {
    int status = -1;  // -1 when it did not start or did not exit
    std::string out;
    std::string err;  // or why it did not start
};

// Runs qmr-labeler-sim with `args`, with `preload` appended to its LD_PRELOAD (kept as it is
// when empty).
SimRun run_simulator(const std::vector<std::string>& args, const std::string& preload = "");

// "\nFound device at 1ad4:0011.\n" for the expected output.
std::string found(const char* ids);

}  // namespace e2e
