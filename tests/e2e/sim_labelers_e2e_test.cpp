// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-sim --labeler: several labelers of one kind, each with its serial number,
// firmware and access, as a fleet's dry runs need them.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using e2e::run_simulator;
using e2e::SimRun;

// Starts the simulator as a real process with --labeler descriptions, lets it run the tool, and
// searches what both print for the expected pieces. The search is a plain substring test, so the
// text around a piece may vary. Each test goes through run_simulator, and those that expect
// success assert the status first, since the later checks mean little if the command did not run.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(SimLabelers, SeveralOfOneKindWithTheirOwnSerialsAndAccess) {
    const SimRun run =
        run_simulator({"--labeler", "prt,serial=A1,firmware=1.0.16", "--labeler", "prt,serial=B2",
                       "--labeler", "aps,busy", "--trace", "--", e2e::tool_path(), "--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The space after the serial ends it, so a longer one such as A12 would not match.
    EXPECT_TRUE(has(run.out, "id=2aaf:5562 kind=PRT serial=A1 ")) << run.out;
    EXPECT_TRUE(has(run.out, "id=2aaf:5562 kind=PRT serial=B2 ")) << run.out;
    // This description gives no serial, so the default EMU0001 appears, and busy shows up as the
    // usbfs driver.
    EXPECT_TRUE(has(run.out, "id=1ad4:0011 kind=APS serial=EMU0001 driver=usbfs")) << run.out;
    EXPECT_TRUE(has(run.err, "--- PRT printer 2aaf:5562 serial A1 port 1-1\n")) << run.err;
    EXPECT_TRUE(has(run.err, "--- PRT printer 2aaf:5562 serial B2 port 1-2\n")) << run.err;
    EXPECT_TRUE(has(run.err, "--- APS mechanism 1ad4:0011 serial EMU0001 port 1-3\n")) << run.err;
}

TEST(SimLabelers, ThePrtPrinterAnswersWithItsOwnSerialAndFirmware) {
    const SimRun run =
        run_simulator({"--labeler", "prt,serial=B2,firmware=1.0.16", "--", e2e::tool_path()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "\tFirmware: 1.0.16\n")) << run.out;
    EXPECT_TRUE(has(run.out, "\tSerial number: B2\n")) << run.out;
}

TEST(SimLabelers, UnreadableDescriptionsAreRefused) {
    // An unknown kind, an unknown key and a missing kind, each in its own run so that one failure
    // cannot hide another.
    for (const std::string description : {"lp", "prt,colour=red", ",serial=A"}) {
        const SimRun run = run_simulator({"--labeler", description, "--", e2e::tool_path()});
        EXPECT_EQ(run.status, 2) << description;
        EXPECT_TRUE(has(run.err, "cannot read --labeler " + description)) << run.err;
    }
}

}  // namespace
