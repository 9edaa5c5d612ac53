// SPDX-License-Identifier: LGPL-2.1-or-later
// One program run to its end: its exit status or the signal that ended it, what it printed,
// standard input from /dev/null, the variables set for it, and a program that does not start.
#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <string>

#include "child_run.h"

namespace {

TEST(ChildRun, ExitStatusAndWhatItPrinted) {
    const support::ChildRun run =
        support::run_child({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "err");
}

TEST(ChildRun, ASignalIs128PlusItsNumber) {
    const support::ChildRun run = support::run_child({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 128 + SIGTERM);
}

TEST(ChildRun, ReadsDevNullWithTheVariablesSetForIt) {
    const support::ChildRun run = support::run_child(
        {"/bin/sh", "-c", "readlink /proc/self/fd/0; printf '%s\\n' \"$TMPDIR\" \"$HOME\""},
        {{"TMPDIR", "/tmp"}});
    EXPECT_EQ(run.exit_status, 0);
    const char* home = g_getenv("HOME");
    EXPECT_EQ(run.out, "/dev/null\n/tmp\n" + std::string(home != nullptr ? home : "") + "\n");
}

TEST(ChildRun, AProgramThatDoesNotStartSaysWhy) {
    const support::ChildRun run = support::run_child({"/nonexistent/program"});
    EXPECT_FALSE(run.started);
    EXPECT_NE(run.error.find("/nonexistent/program"), std::string::npos) << run.error;
}

}  // namespace
