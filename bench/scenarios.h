// The runs the benchmark measures: for each, the emulated labeler, the tool's command line and
// input, what its output must show, and the same run in the protocol's own steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "labeler_emulator.h"

namespace bench {

inline constexpr std::int64_t kSilenceUs = 100'000;   // every bulk IN read of the tool
inline constexpr std::int64_t kPollPauseUs = 200'000;  // before each status poll
inline constexpr std::int64_t kResetPauseUs = 2'000'000;

// One step of a run as the reference client and the pyusb peer take it (their argument
// words), with what the protocol itself needs for it against the emulated device: the fewest
// transfers, and the time-outs and pauses it cannot do without.
struct Step {
    std::vector<std::string> words;
    int minimum_transfers = 0;
    std::int64_t minimum_wait_us = 0;
};

// What the emulator builds a labeler from.
using Labeler = decltype(qmr::emu::aps_mechanism());

struct Scenario {
    std::string key;    // short name for tables and files
    std::string title;  // what the run is
    std::function<Labeler()> device;
    std::string vid_pid;
    std::vector<std::string> args;  // the tool's options
    std::string input;              // the tool's standard input
    std::string expect;             // text the tool's output must contain
    int expect_status = 0;
    std::vector<Step> steps;
};

// `busy_polls`: how many status polls the calibrating APS answers busy.
std::vector<Scenario> scenarios(int busy_polls);

// The words of every step, in order.
std::vector<std::string> step_words(const Scenario& scenario);
int minimum_transfers(const Scenario& scenario);
std::int64_t minimum_wait_us(const Scenario& scenario);

}  // namespace bench
