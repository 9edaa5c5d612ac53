// Turning the samples into the printed table, the Markdown report and the timeline picture.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "measure.h"
#include "scenarios.h"

namespace bench {

struct Stats {
    double median = 0;
    double p25 = 0;
    double p75 = 0;
    double min = 0;
    double max = 0;
    std::size_t n = 0;
};
Stats stats(std::vector<double> values);

struct ScenarioResult {
    const Scenario* scenario = nullptr;
    std::map<Client, std::vector<Sample>> samples;
};

// One program started on its own, without a device: the start-up comparison.
struct StartupResult {
    std::string key;
    std::string title;
    std::vector<std::string> argv;
    bool on_empty_bus = false;  // under the preload, on an emulated bus with no device
    int expect_status = 0;
    bool count_instructions = false;
    std::vector<Launched> runs;
    long long instructions = -1;  // callgrind's count, -1 when not counted
};

struct RunInfo {
    std::string mode;
    std::string command;
    int reps = 0;
    int startup_reps = 0;
    int busy_polls = 0;
    std::string started_at;
    std::string host;
    std::string commit;
    std::string load_before;
    std::string load_after;
    double minutes = 0;
};

// Everything the printed table and the report say, worked out once.
struct Analysis {
    struct PerClient {
        Stats wall, floor, startup, tail, active, cpu, user, system, rss, emulator_cpu;
        Stats preempted;  // involuntary context switches
        Stats exchange;   // the first exchange, apart from its silence
        int transfers = -1;  // -1: differs between repetitions
        std::size_t good = 0;
    };
    struct PerScenario {
        const Scenario* scenario = nullptr;
        std::map<Client, PerClient> clients;
        Stats tool_minus_reference;  // paired by repetition
        int minimum_transfers = 0;
        double minimum_wait_ms = 0;
        std::map<Client, std::string> same_transfers;  // "yes", or where they differ
        std::vector<std::string> problems;
    };
    struct PerProgram {
        const StartupResult* program = nullptr;
        Stats wall, cpu, rss, faults;
        std::vector<std::string> problems;
    };
    // Tool minus reference client over every pair of repetitions of every run.
    struct Pooled {
        Stats total, startup, active, exit, cpu;
    } pooled;
    std::vector<PerScenario> scenarios;
    std::vector<PerProgram> programs;
    std::vector<std::string> above_reference;  // runs where the tool adds more than 2 ms
    std::vector<std::string> above_minimum;    // runs with more transfers than needed
    std::vector<std::string> mismatches;       // clients whose transfers differ from the tool's
    std::vector<std::string> failures;         // runs that did not do what they should
    std::map<std::string, std::string> values;  // numbers the analysis text may quote
};

Analysis analyse(const std::vector<ScenarioResult>& results,
                 const std::vector<StartupResult>& startup);

std::string terminal_table(const Analysis& analysis);

std::string markdown_report(const Analysis& analysis, const RunInfo& info,
                            const std::string& svg_name, const std::string& analysis_text);

// One lane per sample: start-up, each request to the device, silences, pauses and exit, on
// one time axis from the start of each process; below, the first exchange of each of
// `close_ups` up close.
std::string timeline_svg(const std::string& title, const std::vector<const Sample*>& lanes,
                         const std::vector<const Sample*>& close_ups);

// From the end of the request before the first bulk OUT to the start of the silent read after
// its answer: what one exchange costs apart from the silence.
double first_exchange_ms(const Sample& sample);

// Replaces each {{key}} in `text` with its value; unknown keys are marked, not dropped.
std::string fill_in(const std::string& text, const std::map<std::string, std::string>& values);

std::string csv(const std::vector<ScenarioResult>& results,
                const std::vector<StartupResult>& startup);

}  // namespace bench
