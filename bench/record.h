// SPDX-License-Identifier: LGPL-2.1-or-later
// What the emulated labeler's record says about one run: the waits the protocol forced on it,
// its transfers, and the least that the same steps need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "labeler_emulator.h"

namespace bench {

inline constexpr std::int64_t kSilenceUs = 100'000;       // the time-out of every bulk IN read
inline constexpr std::int64_t kPollPauseUs = 200'000;     // before each status poll
inline constexpr std::int64_t kResetPauseUs = 2'000'000;  // after the reset request

// 100 ms for each bulk IN read that ended by its time-out, 200 ms for each status poll, 2 s
// for the reset request: the time no client can save.
std::int64_t floor_us(const std::vector<qmr::emu::Event>& events);

int transfer_count(const std::vector<qmr::emu::Event>& events);

// One line per transfer (direction, bytes, outcome), without times: equal for two runs that
// made the same transfers.
std::string transfer_signature(const std::vector<qmr::emu::Event>& events);

struct Minimum {
    int transfers = 0;
    std::int64_t wait_us = 0;
};

// The least the protocol needs for the reference client's steps (see reference_client.c):
// a transfer per write or control request, a read per flush (no stale input here), the answer
// and its silence per `gather`, a single silence per `gather-none`, per `poll` the busy polls
// and the idle one, each after its pause, and the pause of a `sleep`.
Minimum protocol_minimum(const std::vector<std::string>& steps, int busy_polls);

}  // namespace bench
