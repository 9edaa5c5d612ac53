// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-sim runs a command only when the emulation is active in it; otherwise the
// command never starts, so a dry run cannot reach a real labeler.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

constexpr int kRefused = 125;
const std::string kHiddenPreload = "/nonexistent/libumockdev-preload.so.0";

using e2e::run_simulator;
using e2e::SimRun;

// A copy of the tool with the set-user-id bit, in a directory of its own.
class SetUidCopy {
  public:
    SetUidCopy() : dir_(g_dir_make_tmp("qmr-sim-XXXXXX", nullptr)) {
        path_ = std::string(dir_) + "/qmr-labeler";
        gchar* contents = nullptr;
        gsize size = 0;
        if (g_file_get_contents(e2e::tool_path().c_str(), &contents, &size, nullptr)) {
            g_file_set_contents(path_.c_str(), contents, static_cast<gssize>(size), nullptr);
            g_free(contents);
        }
        g_chmod(path_.c_str(), S_ISUID | 0755);
    }
    ~SetUidCopy() {
        g_unlink(path_.c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }
    SetUidCopy(const SetUidCopy&) = delete;
    SetUidCopy& operator=(const SetUidCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    gchar* dir_;
    std::string path_;
};

struct Refusal {
    std::string name;
    // The command's program, given the path of a set-user-id copy of the tool.
    std::function<std::string(const std::string& setuid_tool)> program;
    std::string preload;
    std::string reason;  // part of the message on standard error
};

class SimRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(SimRefuses, WithAReasonAndWithoutRunningTheCommand) {
    const Refusal& c = GetParam();
    SetUidCopy setuid_copy;
    const std::string program = c.program(setuid_copy.path());
    if (program.empty()) {
        GTEST_SKIP() << "no such program in this build";
    }
    const SimRun run = run_simulator({"--aps", "--", program}, c.preload);
    EXPECT_EQ(run.status, kRefused) << run.err;
    EXPECT_EQ(run.out, "");  // the command never ran: it would have printed
    EXPECT_NE(run.err.find("qmr-labeler-sim: refusing to run " + program +
                           ", which would reach the real USB bus"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
}

const Refusal kSimRefusesCases[] = {
    Refusal{"PreloadHidden", [](const std::string&) { return e2e::tool_path(); }, kHiddenPreload,
            "umockdev's preload does not load in it"},
    Refusal{"StaticProgram",
            [](const std::string&) { return std::string(QMR_STATIC_PROGRAM_PATH); }, "",
            "is not a dynamically linked program"},
    Refusal{"SetUidProgram", [](const std::string& setuid_tool) { return setuid_tool; }, "",
            "is set-user-id or set-group-id"}};

INSTANTIATE_TEST_SUITE_P(EmulationInactive, SimRefuses, testing::ValuesIn(kSimRefusesCases),
                         [](const testing::TestParamInfo<Refusal>& param) {
                             return param.param.name;
                         });

TEST(SimRuns, TheToolWhenTheEmulationIsActive) {
    const SimRun run = run_simulator({"--aps", "--", e2e::tool_path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\tDevice: APS MRS-TP\n"), std::string::npos) << run.out;
}

}  // namespace
