// SPDX-License-Identifier: LGPL-2.1-or-later
// The calibration dialogue on a real terminal: each prompt must be visible before the tool
// waits for the operator, so the test answers only once it has seen the prompt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

// The tool on the slave side of a pseudo-terminal.
class TerminalRun {
  public:
    TerminalRun(const Emulator& emulator, const std::vector<std::string>& args) {
        // Made before the fork: the child of a threaded process must not allocate.
        CStrings c_argv(tool_command(args));
        CStrings c_env(tool_environment(emulator));
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(c_argv.get()[0], c_argv.get(), c_env.get());
            _exit(127);
        }
    }

    ~TerminalRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    bool started() const { return pid_ > 0; }

    // Reads the terminal until `text` has appeared after what was already matched. The bound
    // only keeps a broken tool from hanging the suite.
    bool wait_for(const std::string& text) {
        for (int waited_ms = 0; waited_ms < 60'000;) {
            const std::size_t at = screen_.find(text, matched_);
            if (at != std::string::npos) {
                matched_ = at + text.size();
                return true;
            }
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) {
                waited_ms += 100;
                continue;
            }
            char chunk[256];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            screen_.append(chunk, static_cast<std::size_t>(n));
        }
        return false;
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int exit_status() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& screen() const { return screen_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    std::size_t matched_ = 0;
};

TEST(CalibrationOnATerminal, EachPromptShowsBeforeTheToolWaits) {
    Emulator emulator;
    emulator.add_device(calibrating_aps("1.37"));
    TerminalRun run(emulator, {"--calibrate"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for("\tPress <Enter> key when the sensor is on base media..."))
        << run.screen();
    run.type("\n");
    ASSERT_TRUE(run.wait_for("\tThreshold readed: 40")) << run.screen();
    ASSERT_TRUE(run.wait_for("\tPress <Enter> key when the sensor is on label..")) << run.screen();
    run.type("\n");
    ASSERT_TRUE(run.wait_for("\tThreshold readed: 200")) << run.screen();
    ASSERT_TRUE(run.wait_for("Press <Enter> to confirm or any other value: ")) << run.screen();
    run.type("90\n");
    ASSERT_TRUE(run.wait_for("\tNew threshold value 90 set OK.")) << run.screen();
    ASSERT_TRUE(run.wait_for("procedure (Y/n)? ")) << run.screen();
    run.type("y\n");
    ASSERT_TRUE(run.wait_for("\tDetected label: Len:62.50mm. - Gap:3.00mm.")) << run.screen();
    EXPECT_EQ(run.exit_status(), 0);
}

}  // namespace
