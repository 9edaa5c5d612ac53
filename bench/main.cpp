// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-bench-runs: runs the tool and the reference client, one after the other, against a fresh
// emulated labeler for each benchmark scenario, REPS times, and prints one tab-separated line
// per run: its wall time split at its first and last request to the device, its CPU time, and
// what the device recorded (the floor and the transfers) next to the protocol's minimum.
// bench/summarize.py makes the tables; bench/run.sh does both.
//
//   qmr-bench-runs TOOL REFERENCE REPS [BUSY_POLLS]
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "record.h"
#include "scenarios.h"

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Files in memory: the child never blocks on them, so nothing has to pump pipes meanwhile.
int memory_file(const std::string& content) {
    const int fd = memfd_create("qmr-bench", MFD_CLOEXEC);
    if (fd >= 0 &&
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size())) {
        lseek(fd, 0, SEEK_SET);
    }
    return fd;
}

std::string contents(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> pointers;
    pointers.reserve(items.size() + 1);
    for (const auto& item : items) {
        pointers.push_back(const_cast<char*>(item.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

struct Process {
    int status = -1;
    std::int64_t start_us = 0;  // monotonic, just before the process is created
    std::int64_t end_us = 0;    // just after it is reaped
    std::int64_t cpu_us = 0;    // user + system
    std::string out;
    std::string err;
};

Process run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& input) {
    Process result;
    const Fd in(memory_file(input));
    const Fd out(memory_file(""));
    const Fd err(memory_file(""));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    pid_t pid = 0;
    result.start_us = g_get_monotonic_time();
    const int failed = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    result.end_us = g_get_monotonic_time();
    const auto us = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
    result.cpu_us = us(usage.ru_utime) + us(usage.ru_stime);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = contents(out.get());
    result.err = contents(err.get());
    return result;
}

std::string problem_of(const Process& process, int expect_status, const std::string& expect) {
    if (process.status != expect_status) {
        return "exit status " + std::to_string(process.status) + ": " + process.err;
    }
    if (process.out.find(expect) == std::string::npos) {
        return "output lacks \"" + expect + "\"";
    }
    return "";
}

double ms(std::int64_t us) {
    return static_cast<double>(us) / 1000.0;
}

// One run of `argv` against a fresh emulated labeler for `scenario`: one line of the table.
void measure(const bench::Scenario& scenario, const char* client,
             const std::vector<std::string>& argv, int rep, int busy_polls) {
    const bool is_tool = std::string(client) == "tool";
    // Taken just before the emulator's clock starts, in its constructor.
    const std::int64_t origin_us = g_get_monotonic_time();
    qmr::emu::Emulator emulator;
    emulator.add_device(scenario.device());
    // The last run's processes have just gone; whichever comes next starts slower without this.
    g_usleep(50'000);
    const Process process = run(argv, emulator.child_environment(), is_tool ? scenario.input : "");
    const auto events = emulator.events(0);
    std::string problem = is_tool ? problem_of(process, scenario.expect_status, scenario.expect)
                                  : problem_of(process, 0, "");
    if (events.empty() && problem.empty()) {
        problem = "the device saw nothing";
    }
    if (rep < 0) {
        return;
    }
    std::int64_t first_us = process.end_us, last_us = process.end_us;
    if (!events.empty()) {
        first_us = origin_us + events.front().submitted_us;
        last_us = origin_us;
        for (const auto& event : events) {
            last_us =
                std::max(last_us, origin_us + std::max(event.submitted_us, event.completed_us));
        }
    }
    g_autofree gchar* escaped = g_strescape(problem.c_str(), nullptr);
    const auto minimum = bench::protocol_minimum(scenario.steps, busy_polls);
    std::printf("%s\t%s\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.1f\t%.1f\t%d\t%d\t%.2f\t%016zx\t%s\n",
                scenario.key.c_str(), client, rep, ms(process.end_us - process.start_us),
                ms(first_us - process.start_us), ms(last_us - first_us),
                ms(process.end_us - last_us), ms(bench::floor_us(events)), ms(minimum.wait_us),
                bench::transfer_count(events), minimum.transfers, ms(process.cpu_us),
                std::hash<std::string>{}(bench::transfer_signature(events)),
                problem.empty() ? "ok" : escaped);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: qmr-bench-runs TOOL REFERENCE REPS [BUSY_POLLS]\n", stderr);
        return 2;
    }
    const std::string tool = argv[1];
    const std::string reference = argv[2];
    const int reps = std::atoi(argv[3]);
    const int busy_polls = argc > 4 ? std::atoi(argv[4]) : 3;
    // As the test runner does: each emulated request is a socket round trip, much cheaper with
    // a 1 ns timer slack. Set before the emulator's threads start, so they and every child
    // inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    g_setenv("TMPDIR", "/tmp", TRUE);
    g_setenv("LC_ALL", "C", TRUE);

    std::puts(
        "scenario\tclient\trep\twall_ms\tstartup_ms\tactive_ms\texit_ms\tfloor_ms\t"
        "min_floor_ms\ttransfers\tmin_transfers\tcpu_ms\ttransfers_digest\tproblem");
    const auto list = bench::scenarios(busy_polls);
    // Repetition -1 warms the page cache and the loader's caches for both clients alike.
    for (int rep = -1; rep < reps; ++rep) {
        for (const auto& scenario : list) {
            std::vector<std::string> tool_argv{tool};
            tool_argv.insert(tool_argv.end(), scenario.tool_args.begin(), scenario.tool_args.end());
            std::vector<std::string> ref_argv{reference, scenario.vid_pid};
            ref_argv.insert(ref_argv.end(), scenario.steps.begin(), scenario.steps.end());
            // Each goes first every other repetition, so neither always follows the other.
            if (rep % 2 == 0) {
                measure(scenario, "tool", tool_argv, rep, busy_polls);
                measure(scenario, "reference", ref_argv, rep, busy_polls);
            } else {
                measure(scenario, "reference", ref_argv, rep, busy_polls);
                measure(scenario, "tool", tool_argv, rep, busy_polls);
            }
        }
    }
    return 0;
}
