// SPDX-License-Identifier: LGPL-2.1-or-later
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

using qmr::emu::Event;
using qmr::emu::EventKind;

bool is_transfer(const Event& event) {
    return event.kind == EventKind::BulkOut || event.kind == EventKind::BulkIn ||
           event.kind == EventKind::Control;
}

bool is_control(const Event& event, std::uint8_t type, std::uint8_t request) {
    return event.kind == EventKind::Control && event.setup.size() == 8 && event.setup[0] == type &&
           event.setup[1] == request;
}

std::string hex(const qmr::emu::Bytes& bytes) {
    std::string text;
    char pair[4];
    for (const auto byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Cost of one word of a step list. The waits are in microseconds, and a word that names no step
// costs nothing, which lets the caller pass arguments through as well.
Minimum step_minimum(const std::string& step, const std::string& argument, int busy_polls) {
    if (step == "flush" || step == "gather-none") {
        return {1, kSilenceUs};
    }
    if (step == "gather") {
        // Two reads, but only the second, which finds silence after the answer, waits out its
        // time-out.
        return {2, kSilenceUs};
    }
    if (step == "write") {
        return {1, 0};
    }
    if (step == "control-out") {
        return {1, 0};
    }
    if (step == "sleep") {
        // The argument is in milliseconds: "2000" gives 2000000. An empty one gives 0.
        return {0, std::atoll(argument.c_str()) * 1000};
    }
    if (step == "poll") {
        // Three busy polls plus the idle one make 4 transfers and 800000 us.
        return {busy_polls + 1, (busy_polls + 1) * kPollPauseUs};
    }
    return {};  // a step's argument
}

}  // namespace

// Reads that end with another error, such as -ENODEV after unplugging, did not wait out the
// time-out and add nothing.
std::int64_t floor_us(const std::vector<Event>& events) {
    std::int64_t total = 0;
    for (const Event& event : events) {
        if (event.kind == EventKind::BulkIn && event.status == -ENOENT) {
            total += kSilenceUs;
        } else if (is_control(event, 0x41, 0x02)) {
            total += kResetPauseUs;
        } else if (is_control(event, 0xC1, 0x01)) {
            total += kPollPauseUs;
        }
    }
    return total;
}

int transfer_count(const std::vector<Event>& events) {
    int count = 0;
    for (const Event& event : events) {
        count += is_transfer(event) ? 1 : 0;
    }
    return count;
}

// The status is written as a number, so an answered read ("in 312e 0") and a timed-out one differ
// even when their bytes agree. Events that are not transfers, such as a claim, leave no line.
std::string transfer_signature(const std::vector<Event>& events) {
    std::string text;
    for (const Event& event : events) {
        if (!is_transfer(event)) {
            continue;
        }
        text += event.kind == EventKind::BulkOut  ? "out "
                : event.kind == EventKind::BulkIn ? "in "
                                                  : "control " + hex(event.setup) + " ";
        text += hex(event.data) + " " + std::to_string(event.status) + "\n";
    }
    return text;
}

// Adds up the steps: flush, control-out, sleep 2000 gives 2 transfers and 100000 + 0 + 2000000 =
// 2100000 us.
Minimum protocol_minimum(const std::vector<std::string>& steps, int busy_polls) {
    Minimum total;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Each word is paired with its successor, though only sleep uses it; the last word gets an
        // empty string instead of a read past the end.
        const std::string argument = i + 1 < steps.size() ? steps[i + 1] : "";
        const Minimum step = step_minimum(steps[i], argument, busy_polls);
        total.transfers += step.transfers;
        total.wait_us += step.wait_us;
    }
    return total;
}

}  // namespace bench
