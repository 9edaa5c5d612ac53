// Starting one measured process and reading what it did: its clock, CPU time and peak memory
// from the launcher, and what the emulated labeler saw from the emulator's record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "labeler_emulator.h"
#include "scenarios.h"

namespace bench {

struct Programs {
    std::string launcher;
    std::string tool;
    std::string reference;
    std::string python;
    std::string peer_script;
};

struct Launched {
    bool started = false;
    std::string error;        // why nothing was measured
    int status = -1;          // exit status, 128 + signal when killed
    std::int64_t start_us = 0;  // CLOCK_MONOTONIC, just before the process was created
    std::int64_t end_us = 0;    // just after it was reaped
    std::int64_t user_us = 0;
    std::int64_t system_us = 0;
    long max_rss_kib = 0;
    long minor_faults = 0;
    long voluntary_switches = 0;    // it waited (for the device, a timer, a pipe)
    long involuntary_switches = 0;  // it was preempted: other work wanted the CPU
    std::string out;
    std::string err;
};

// Runs argv under the launcher with `env`, feeding `input`; blocks until it ends.
Launched launch(const std::string& launcher, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, const std::string& input);

// Instructions the program executes from its first (in the dynamic loader) to its exit, as
// valgrind's callgrind counts them: unlike time, the same on a busy machine as on an idle one.
// -1 when valgrind is missing or gave no count.
long long instruction_count(const std::string& launcher, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env);

enum class Client { Tool, Reference, Peer };
inline constexpr Client kClients[] = {Client::Tool, Client::Reference, Client::Peer};
const char* client_name(Client client);

struct Sample {
    Client client = Client::Tool;
    int rep = 0;
    int sequence = 0;  // its place among all measured runs, for looking at order effects
    Launched run;
    std::vector<qmr::emu::Event> events;
    std::int64_t origin_us = 0;  // the emulator's time zero on CLOCK_MONOTONIC
    std::int64_t emulator_cpu_us = 0;  // CPU of this process (the emulated device) during the run
    std::string problem;  // empty when the run did what it should

    double wall_ms() const;
    double floor_ms() const;
    // From the start of the process to its first request to the device (start-up, libusb
    // set-up, finding and opening the device).
    double startup_ms() const;
    // From the device's last request (the release of the interface) to the end of the process.
    double tail_ms() const;
    // Between the first and the last request, above the floor.
    double active_over_floor_ms() const;
    double cpu_ms() const;
    int transfers() const;
};

// One run of `client` for `scenario` against a fresh emulated labeler.
Sample measure(const Scenario& scenario, Client client, int rep, const Programs& programs);

// The time the protocol forces on the run that produced `events`: 100 ms for each bulk IN that
// ended by its time-out, 2 s after the reset request, 200 ms before each status poll.
std::int64_t floor_us(const std::vector<qmr::emu::Event>& events);

bool is_transfer(const qmr::emu::Event& event);
// One line per transfer: direction, bytes and outcome, without times.
std::vector<std::string> transfer_signature(const std::vector<qmr::emu::Event>& events);

}  // namespace bench
