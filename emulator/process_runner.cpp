// SPDX-License-Identifier: LGPL-2.1-or-later
#include "process_runner.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

namespace qmr::emu {
namespace {

constexpr int kNotStarted = 127;
// Generous: only a broken build should ever reach it, also on a heavily loaded machine.
constexpr gint64 kReadyLimitUs = 60'000'000;
constexpr int kReadyPollMs = 2;
// A child that neither asks a device anything nor prints for this long waits for something
// that will never come: every wait for a device's answer keeps asking (the emulated node always
// polls ready), and the tool's longest protocol time-out is a few seconds. Wide enough for a
// machine at load 10; memcheck runs raise it through the environment.
constexpr gint64 kQuietLimitSeconds = 30;
constexpr int kWatchPollMs = 250;

gint64 quiet_limit_us() {
    const char* text = g_getenv("QMR_EMULATOR_QUIET_SECONDS");
    const gint64 seconds = text != nullptr ? g_ascii_strtoll(text, nullptr, 10) : 0;
    return (seconds > 0 ? seconds : kQuietLimitSeconds) * G_USEC_PER_SEC;
}

// NULL-terminated copies that g_spawn can take.
class CStrings {
  public:
    explicit CStrings(const std::vector<std::string>& items) {
        for (const auto& item : items) {
            pointers_.push_back(const_cast<char*>(item.c_str()));
        }
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

  private:
    std::vector<char*> pointers_;
};

int exit_status(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int wait_for(GPid pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return exit_status(status);
}

// Spawns without reaping; returns 0 and reports the error in `message` when it fails.
GPid spawn(const Emulator& emulator, const std::vector<std::string>& argv, GSpawnFlags flags,
           int* in, int* out, int* err, std::string& message) {
    if (argv.empty()) {
        message = "no command given";
        return 0;
    }
    // Inherited by the child: each emulated ioctl is a socket round trip, and a 1 ns timer
    // slack makes those markedly cheaper.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const std::vector<std::string> env = emulator.child_environment();
    CStrings c_argv(argv), c_env(env);
    GPid pid = 0;
    GError* error = nullptr;
    const auto all = static_cast<GSpawnFlags>(flags | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async_with_pipes(nullptr, c_argv.get(), c_env.get(), all, nullptr, nullptr, &pid,
                                  in, out, err, &error)) {
        message = error->message;
        g_error_free(error);
        return 0;
    }
    return pid;
}

// Ends a child that has gone quiet, and says so where the test's failure shows it.
void kill_quiet_child(GPid pid, const Emulator& emulator, const std::string& program,
                      gint64 quiet_us, RunResult& result) {
    kill(pid, SIGKILL);
    const std::string reason =
        "qmr-emulator: killed " + program + ": " + std::to_string(quiet_us / G_USEC_PER_SEC) +
        " s without a request to an emulated device or any output, so it was not waiting for "
        "a device but for something that never came (a lock, another thread, its input). "
        "Each device's last event:\n" +
        emulator.last_events();
    result.err += reason;
    std::fputs(reason.c_str(), stderr);
}

// Feeds `input` and drains both outputs at once, so that a child writing a lot to one
// stream never blocks while we wait on the other. The input waits until `ready` holds.
// A child that goes quiet for good is killed (see kQuietLimitSeconds).
void exchange(const Emulator& emulator, GPid pid, const std::string& program, int in, int out,
              int err, const std::string& input, const std::function<bool()>& ready,
              RunResult& result) {
    std::size_t written = 0;
    if (input.empty() && !ready) {
        close(in);
        in = -1;
    } else {
        fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
    }
    bool held = static_cast<bool>(ready);
    const gint64 give_up = g_get_monotonic_time() + kReadyLimitUs;
    const gint64 quiet_limit = quiet_limit_us();
    gint64 last_output = g_get_monotonic_time();
    char buffer[65536];
    while (in >= 0 || out >= 0 || err >= 0) {
        const gint64 quiet = std::min(g_get_monotonic_time() - last_output, emulator.quiet_us());
        if (quiet > quiet_limit) {
            kill_quiet_child(pid, emulator, program, quiet, result);
            break;
        }
        if (held) {
            // A child that closed both outputs has ended: nothing is waiting for the input.
            held = !ready() && g_get_monotonic_time() < give_up && (out >= 0 || err >= 0);
        }
        pollfd fds[3] = {{held ? -1 : in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
        if (poll(fds, 3, held ? kReadyPollMs : kWatchPollMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (in >= 0 && !held && (fds[0].revents != 0 || input.empty())) {
            const ssize_t n = write(in, input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(in);
                in = -1;
            }
        }
        int* fd_of[2] = {&out, &err};
        std::string* text_of[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (*fd_of[i] >= 0 && fds[i + 1].revents != 0) {
                const ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
                if (n > 0) {
                    text_of[i]->append(buffer, static_cast<std::size_t>(n));
                    last_output = g_get_monotonic_time();
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close(*fd_of[i]);
                    *fd_of[i] = -1;
                }
            }
        }
    }
    for (int fd : {in, out, err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// A child that stops reading its input must not kill us with SIGPIPE.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        sigpending(&pending_before_);
    }
    ~SigpipeBlocked() {
        sigset_t now;
        sigpending(&now);
        if (sigismember(&now, SIGPIPE) && !sigismember(&pending_before_, SIGPIPE)) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec zero{0, 0};
            sigtimedwait(&pipe, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  private:
    sigset_t old_;
    sigset_t pending_before_;
};

}  // namespace

RunResult run_command(const Emulator& emulator, const std::vector<std::string>& argv,
                      const std::string& input) {
    return run_command_when(emulator, argv, input, {});
}

RunResult run_command_when(const Emulator& emulator, const std::vector<std::string>& argv,
                           const std::string& input, const std::function<bool()>& ready) {
    RunResult result;
    int in = -1, out = -1, err = -1;
    std::string message;
    const GPid pid = spawn(emulator, argv, G_SPAWN_DEFAULT, &in, &out, &err, message);
    if (pid == 0) {
        result.exit_status = kNotStarted;
        result.err = message + "\n";
        return result;
    }
    {
        SigpipeBlocked guard;
        exchange(emulator, pid, argv[0], in, out, err, input, ready, result);
    }
    result.exit_status = wait_for(pid);
    return result;
}

namespace detail {

int run_inheriting_streams(const Emulator& emulator, const std::vector<std::string>& argv) {
    std::string message;
    const GPid pid = spawn(
        emulator, argv,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_CHILD_INHERITS_STDIN),
        nullptr, nullptr, nullptr, message);
    if (pid == 0) {
        std::fprintf(stderr, "qmr-labeler-sim: %s\n", message.c_str());
        return kNotStarted;
    }
    // Like system(): an interrupt from the terminal is for the child; we still report.
    struct sigaction ignore = {};
    struct sigaction old_int = {};
    struct sigaction old_quit = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    const int status = wait_for(pid);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return status;
}

}  // namespace detail
}  // namespace qmr::emu
