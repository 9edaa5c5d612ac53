// Running the built qmr-labeler against emulated labelers, and reading what the device saw.
#pragma once

#include <string>
#include <vector>

#include "labeler_emulator.h"

namespace e2e {

using qmr::emu::Bytes;
using qmr::emu::Event;
using qmr::emu::EventKind;

struct ToolRun {
    int status;
    std::string out;
    std::vector<std::string> log;  // stderr lines with GLib's time stamp taken out
};

std::string tool_path();

ToolRun run_tool(const qmr::emu::Emulator& emulator, const std::vector<std::string>& args,
                 const std::string& input = "");

// The bytes of every bulk OUT transfer, in order.
std::vector<Bytes> bulk_out(const std::vector<Event>& events);
std::vector<Event> of_kind(const std::vector<Event>& events, EventKind kind);
Bytes bytes(const std::string& text);
// "\tManufacturer: APS\n\tDevice: ...\n..." helpers for expected output.
std::string found(const char* ids);

}  // namespace e2e
