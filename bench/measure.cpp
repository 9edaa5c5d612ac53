/*
 * Runs one client program against a freshly made emulated labeler and turns the outcome into a
 * Sample. measure builds the command line for the chosen client, and launch runs it below the
 * small launcher program, with memory files standing in for its standard streams and for
 * descriptor 3, where the launcher writes its numbers. The emulator's record of events is then
 * read and kept beside those numbers. The Sample methods only do arithmetic on the two, so they
 * depend on both using the same monotonic clock, with origin_us as the link between them.
 */
#include "measure.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bench {
namespace {

using qmr::emu::Event;
using qmr::emu::EventKind;

constexpr gulong kSettleUs = 50'000;

// Owns one descriptor and closes it on scope exit, which covers the early returns in launch. A
// negative value is allowed, since memory_file returns -1 on failure. Copying is disabled because
// two owners would close the same number twice.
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

// A file in memory: the child reads or writes it like any file and never blocks on it, so
// the harness need not pump pipes while it waits.
int memory_file(const char* name, const std::string& content) {
    // Close-on-exec keeps this descriptor out of the child; the child gets only the copies that
    // dup2 makes, which do not carry the flag.
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped. The caller gets either a file with the full content or -1.
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    // The child's duplicate shares this file offset. Without the rewind it would start reading at
    // the end and see empty input.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string text;
    // The child's writes left the shared offset at the end of its output, where the first read
    // would return 0.
    lseek(fd, 0, SEEK_SET);
    char buffer[8192];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The pointers borrow the strings' own storage, so items must stay alive and unchanged while the
// result is in use. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (const auto& item : items) {
        pointers.push_back(const_cast<char*>(item.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::int64_t cpu_us(const rusage& usage) {
    const auto us = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_usec;
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// The size test comes before the indexing, so an event without a full 8-byte setup packet is
// rejected rather than read out of range.
bool is_control(const Event& event, std::uint8_t type, std::uint8_t request) {
    return event.kind == EventKind::Control && event.setup.size() == 8 &&
           event.setup[0] == type && event.setup[1] == request;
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

}  // namespace

const char* client_name(Client client) {
    switch (client) {
        case Client::Tool:
            return "tool";
        case Client::Reference:
            return "reference";
        case Client::Peer:
            return "pyusb";
    }
    return "?";
}

// Success is signalled by started alone: each failure path returns with it still false and the
// reason in error. The process spawned here is the launcher, so the times and resource figures are
// read from its report, not from the waitpid below.
Launched launch(const std::string& launcher, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, const std::string& input) {
    Launched result;
    const Fd in(memory_file("bench-in", input));
    const Fd out(memory_file("bench-out", ""));
    const Fd err(memory_file("bench-err", ""));
    const Fd numbers(memory_file("bench-result", ""));
    if (in.get() < 0 || out.get() < 0 || err.get() < 0 || numbers.get() < 0) {
        result.error = std::string("memfd_create: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.get(), 2);
    // The launcher prints its line of numbers to descriptor 3 and closes that descriptor in the
    // program it starts, so the program's output cannot mix with it.
    posix_spawn_file_actions_adddup2(&actions, numbers.get(), 3);
    // The launcher takes the command from its own argv[1] onward, so its path goes first and the
    // measured program's argv follows unchanged.
    std::vector<std::string> full{launcher};
    full.insert(full.end(), argv.begin(), argv.end());
    auto c_argv = c_strings(full);
    auto c_env = c_strings(env);
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, launcher.c_str(), &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        result.error = "cannot start " + launcher + ": " + std::strerror(failed);
        return result;
    }
    int status = 0;
    // Only an interrupting signal repeats the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.out = contents(out.get());
    result.err = contents(err.get());
    std::istringstream line(contents(numbers.get()));
    long long start_ns = 0, end_ns = 0, user = 0, system = 0;
    // The order must match the launcher's dprintf: start, end, status, user, system, peak size,
    // faults, then the two kinds of switches. When the launcher cannot start the program it prints
    // no line, and the extraction fails here.
    if (!(line >> start_ns >> end_ns >> result.status >> user >> system >> result.max_rss_kib >>
          result.minor_faults >> result.voluntary_switches >> result.involuntary_switches)) {
        result.error = "the launcher reported nothing (exit status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "): " +
                       result.err;
        return result;
    }
    result.started = true;
    // Nanoseconds become microseconds, the unit of g_get_monotonic_time, so these can be compared
    // with origin_us: 1234567 ns gives 1234.
    result.start_us = start_ns / 1000;
    result.end_us = end_ns / 1000;
    result.user_us = user;
    result.system_us = system;
    return result;
}

// Valgrind runs as the launcher's program, so the launcher's own instructions are not counted. The
// profile goes to /dev/null because only the summary on standard error is used; from "Collected :
// 123456" the result is 123456.
long long instruction_count(const std::string& launcher, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env) {
    g_autofree gchar* valgrind = g_find_program_in_path("valgrind");
    if (valgrind == nullptr) {
        return -1;
    }
    std::vector<std::string> full{valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    full.insert(full.end(), argv.begin(), argv.end());
    const Launched run = launch(launcher, full, env, "");
    const std::string marker = "Collected : ";
    const std::size_t at = run.err.find(marker);
    if (!run.started || at == std::string::npos) {
        return -1;
    }
    return std::atoll(run.err.c_str() + at + marker.size());
}

bool is_transfer(const Event& event) {
    return event.kind == EventKind::BulkOut || event.kind == EventKind::BulkIn ||
           event.kind == EventKind::Control;
}

// A bulk IN that timed out shows up as -ENOENT, the status of a cancelled request; a read that
// brought an answer adds nothing. An answered read, a silent read and a reset request therefore
// give 100 ms + 2 s = 2100 ms.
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

// Times are left out so that runs making the same transfers compare equal. Examples are "out 1b49
// ok" and, for a timed-out read without data, "in  status -2", with two spaces because the hex
// part is empty.
std::vector<std::string> transfer_signature(const std::vector<Event>& events) {
    std::vector<std::string> lines;
    for (const Event& event : events) {
        if (!is_transfer(event)) {
            continue;
        }
        std::string line = event.kind == EventKind::BulkOut  ? "out "
                           : event.kind == EventKind::BulkIn ? "in "
                                                             : "control " + hex(event.setup) + " ";
        line += hex(event.data);
        line += event.status == 0 ? " ok" : " status " + std::to_string(event.status);
        lines.push_back(line);
    }
    return lines;
}

double Sample::wall_ms() const {
    return static_cast<double>(run.end_us - run.start_us) / 1000.0;
}

double Sample::floor_ms() const {
    return static_cast<double>(floor_us(events)) / 1000.0;
}

// Event times count from the emulator's start, so origin_us moves them onto the launcher's clock.
// With origin 1000000, first request at 62000 and process start 1055000, the result is 7 ms. A run
// without events counts wholly as start-up.
double Sample::startup_ms() const {
    if (events.empty()) {
        return wall_ms();
    }
    return static_cast<double>(origin_us + events.front().submitted_us - run.start_us) / 1000.0;
}

double Sample::tail_ms() const {
    if (events.empty()) {
        return 0;
    }
    // The latest time is searched for rather than taken from the last event, since a request
    // recorded earlier may complete later.
    std::int64_t last = 0;
    for (const Event& event : events) {
        last = std::max(last, std::max(event.completed_us, event.submitted_us));
    }
    return static_cast<double>(run.end_us - (origin_us + last)) / 1000.0;
}

// Example: 180 ms wall, 12 start-up, 8 tail and 100 floor leave 60 ms. Without events this is 0,
// because start-up then equals the wall time and the other two are 0.
double Sample::active_over_floor_ms() const {
    return wall_ms() - startup_ms() - tail_ms() - floor_ms();
}

double Sample::cpu_ms() const {
    return static_cast<double>(run.user_us + run.system_us) / 1000.0;
}

int Sample::transfers() const {
    int count = 0;
    for (const Event& event : events) {
        count += is_transfer(event) ? 1 : 0;
    }
    return count;
}

// The emulator is local to this call, so no device state carries over between runs, and its events
// must be copied out before it is destroyed on return. The sequence field keeps its default here.
Sample measure(const Scenario& scenario, Client client, int rep, const Programs& programs) {
    Sample sample;
    sample.client = client;
    sample.rep = rep;
    std::vector<std::string> argv;
    std::string input;
    switch (client) {
        case Client::Tool:
            argv = {programs.tool};
            argv.insert(argv.end(), scenario.args.begin(), scenario.args.end());
            input = scenario.input;
            break;
        case Client::Reference:
            argv = {programs.reference, scenario.vid_pid};
            break;
        case Client::Peer:
            argv = {programs.python, programs.peer_script, scenario.vid_pid};
            break;
    }
    // The tool has its own command-line arguments; the other two clients are driven by the same
    // step words, so they perform the same exchange.
    if (client != Client::Tool) {
        const auto words = step_words(scenario);
        argv.insert(argv.end(), words.begin(), words.end());
    }
    // Taken just before the emulator exists, so its clock (which starts in its constructor,
    // before any slow set-up) lines up with ours to within microseconds.
    sample.origin_us = g_get_monotonic_time();
    qmr::emu::Emulator emulator;
    emulator.add_device(scenario.device());
    const std::vector<std::string> env = emulator.child_environment();
    // The previous run's emulator and process have just been torn down; without a moment for
    // the machine to settle, whichever client comes next starts measurably slower.
    g_usleep(kSettleUs);
    // The emulator works inside this process, and RUSAGE_SELF leaves out child processes, so the
    // difference is the device's CPU time plus the little that launch itself uses.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    sample.run = launch(programs.launcher, argv, env, input);
    getrusage(RUSAGE_SELF, &after);
    sample.emulator_cpu_us = cpu_us(after) - cpu_us(before);
    sample.events = emulator.events(0);

    // The first failure found is the one reported: not started, then wrong exit status, then
    // missing output. Only the tool may be expected to exit with a non-zero status or is checked
    // for its output.
    if (!sample.run.started) {
        sample.problem = sample.run.error;
    } else if (client == Client::Tool) {
        if (sample.run.status != scenario.expect_status) {
            sample.problem = "exit status " + std::to_string(sample.run.status);
        } else if (sample.run.out.find(scenario.expect) == std::string::npos) {
            sample.problem = "output lacks \"" + scenario.expect + "\"";
        }
    } else if (sample.run.status != 0) {
        sample.problem = "exit status " + std::to_string(sample.run.status);
    }
    if (!sample.problem.empty() && !sample.run.err.empty()) {
        sample.problem += "; stderr: " + sample.run.err.substr(0, 400);
    }
    return sample;
}

}  // namespace bench
