// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-sim --replay ARCHIVE [-- COMMAND ARGS...]: the labeler a support archive
// recorded, on a mocked bus of its own, answering a run from the recording.
#pragma once

#include <string>
#include <vector>

namespace qmr::emu {

// The exit statuses of a replay beside the command's own.
inline constexpr int kReplayUnreadable = 1;  // the archive cannot be replayed
inline constexpr int kReplayDiffers = 3;     // the run left the recording, or did not match it
// The command did not run: the emulation would not have been active in it.
inline constexpr int kReplayRefused = 125;

// With a command: runs it against the recorded labeler and returns its exit status, or
// kReplayDiffers when it left the recording. Without one: runs `qmr-labeler` (from PATH) with
// the recorded arguments and returns 0 only when its standard output, exit status and every
// transfer are those of the recording.
int replay_archive(const std::string& path, const std::vector<std::string>& command);

}  // namespace qmr::emu
