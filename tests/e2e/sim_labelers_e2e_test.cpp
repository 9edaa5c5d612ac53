// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-sim --labeler: several labelers of one kind, each with its serial number,
// firmware and access, as a fleet's dry runs need them.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

SimRun run_sim(const std::vector<std::string>& args) {
    std::vector<gchar*> argv{const_cast<gchar*>(QMR_LABELER_SIM_PATH)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<gchar*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    g_autoptr(GError) error = nullptr;
    int wait_status = 0;
    SimRun run;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &wait_status, &error)) {
        run.err = error->message;
        return run;
    }
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = out;
    run.err = err;
    return run;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SimLabelers, SeveralOfOneKindWithTheirOwnSerialsAndAccess) {
    const SimRun run =
        run_sim({"--labeler", "prt,serial=A1,firmware=1.0.16", "--labeler", "prt,serial=B2",
                 "--labeler", "aps,busy", "--trace", "--", e2e::tool_path(), "--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "id=2aaf:5562 kind=PRT serial=A1 ")) << run.out;
    EXPECT_TRUE(has(run.out, "id=2aaf:5562 kind=PRT serial=B2 ")) << run.out;
    EXPECT_TRUE(has(run.out, "id=1ad4:0011 kind=APS serial=EMU0001 driver=usbfs")) << run.out;
    EXPECT_TRUE(has(run.err, "--- PRT printer 2aaf:5562 serial A1 port 1-1\n")) << run.err;
    EXPECT_TRUE(has(run.err, "--- PRT printer 2aaf:5562 serial B2 port 1-2\n")) << run.err;
    EXPECT_TRUE(has(run.err, "--- APS mechanism 1ad4:0011 serial EMU0001 port 1-3\n")) << run.err;
}

TEST(SimLabelers, ThePrtPrinterAnswersWithItsOwnSerialAndFirmware) {
    const SimRun run =
        run_sim({"--labeler", "prt,serial=B2,firmware=1.0.16", "--", e2e::tool_path()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "\tFirmware: 1.0.16\n")) << run.out;
    EXPECT_TRUE(has(run.out, "\tSerial number: B2\n")) << run.out;
}

TEST(SimLabelers, UnreadableDescriptionsAreRefused) {
    for (const std::string description : {"lp", "prt,colour=red", ",serial=A"}) {
        const SimRun run = run_sim({"--labeler", description, "--", e2e::tool_path()});
        EXPECT_EQ(run.status, 2) << description;
        EXPECT_TRUE(has(run.err, "cannot read --labeler " + description)) << run.err;
    }
}

}  // namespace
