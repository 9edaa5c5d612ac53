// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading what an emulated device saw, and what a child printed, in tests of every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "labeler_emulator.h"

namespace qmr::test {

// The emulator's names that tests use all the time.
using qmr::emu::aps_mechanism;
using qmr::emu::ApsCalibration;
using qmr::emu::Arrival;
using qmr::emu::Bytes;
using qmr::emu::calibrating_aps;
using qmr::emu::DeviceSpec;
using qmr::emu::Emulator;
using qmr::emu::Event;
using qmr::emu::EventKind;
using qmr::emu::gebe_printer;
using qmr::emu::OutFault;
using qmr::emu::Piece;
using qmr::emu::prt_printer;
using qmr::emu::prt_with_setting_mode;
using qmr::emu::PrtSettingMode;
using qmr::emu::Reply;
using qmr::emu::RunResult;

// The text's lines, without their line feeds.
std::vector<std::string> lines(const std::string& text);
std::vector<Event> of_kind(const std::vector<Event>& events, EventKind kind);
// The bytes of every bulk OUT transfer, in order.
std::vector<Bytes> bulk_out(const std::vector<Event>& events);
// One line per event, for failure messages.
std::string trace(const std::vector<Event>& events);
// How long a single-threaded client at least waited for `events[index]` to end: it sent that
// request only once the one before it had been answered, so this holds however late the
// emulator's thread got to run (the request's own time stamps can start late under load).
std::int64_t least_wait_us(const std::vector<Event>& events, std::size_t index);
Bytes bytes(const std::string& text);
std::string repeated(const std::string& text, int times);

// NULL-terminated char* copies of `items` for exec-style calls; they live as long as this.
class CStrings {
  public:
    explicit CStrings(std::vector<std::string> items);
    char** get() { return pointers_.data(); }

  private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

}  // namespace qmr::test
