// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile and failing devices: every operation with the device leaving the bus at each of its
// transfers, the remaining fault kinds cell by cell, and Ctrl-C during the waits that have no
// time limit.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

// Makes emulated devices fail at chosen transfers and checks that the tool still ends in an
// orderly way. The sweep first runs an operation without faults to count its transfers, then
// repeats it once per transfer with the device unplugged at that point, and expect_orderly_end
// checks what must hold in every cell. The fault cells compare exact output for other failures at
// fixed transfers. The Ctrl-C tests start the tool themselves, because they must signal it while
// it is still waiting.
struct Operation {
    std::string name;
    // A function instead of a stored spec, so each run starts from a fresh device and a fault set
    // for one cell can't reach the next.
    std::function<DeviceSpec()> device;
    std::vector<std::string> args;
    std::string input;
    // Expected of the clean run and of each faulted run alike: an unplug must not change the exit
    // status.
    int status;
};

// A local static is built on first use, so the list is ready whenever a test or the naming
// function asks for it, and the references handed out stay valid. The sweep selects entries by
// index from 0 to 6; a new entry is not swept until that range is extended as well.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all{
        {"IdentifyPrt", [] { return prt_with_setting_mode("1.0.17"); }, {}, "", 0},
        {"Feed", [] { return prt_with_setting_mode("1.0.17"); }, {"--label"}, "", 0},
        {"Write", [] { return prt_with_setting_mode("1.0.17"); }, {"--write", "1d 49 41"}, "", 0},
        {"LabelLength", [] { return prt_with_setting_mode("1.0.17"); }, {"-C", "2"}, "", 0},
        {"HeadWidth", [] { return prt_with_setting_mode("1.0.17"); }, {"-H", "1"}, "", 0},
        {"Calibration", [] { return calibrating_aps("1.37"); }, {"-c"}, "\n\n\ny", 0},
        {"Reset", [] { return prt_with_setting_mode("1.0.17"); }, {"-r"}, "", 255},
    };
    return all;
}

// The two literals join into one pattern: the "|" that ends the first leads to the status request
// in the second, so an empty label does not match. The number must be negative.
const std::regex kLogRecord(
    R"(PRT-Message: APS_RET \[(Read answer|Write Get identity|Read Get identity|)"
    R"(APS_GET_HRS_STATUS\(usb control\))\] = -\d+)");

// What must hold however the device fails: the documented exit status, the found line first,
// only the tool's own log records, and nothing the device did after leaving the bus succeeded.
void expect_orderly_end(const Operation& op, const ToolRun& run, const std::vector<Event>& events) {
    EXPECT_EQ(run.status, op.status);
    EXPECT_EQ(
        run.out.rfind(found("2aaf:5562"), 0) == 0 || run.out.rfind(found("1ad4:0011"), 0) == 0,
        true)
        << run.out;
    // Reset, whose status is 255, is exempt from the closing line feed.
    if (op.status == 0) {
        // back() on an empty string is undefined, so the check has to stop here. An ASSERT leaves
        // this function alone; the caller's sweep goes on.
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
    }
    for (const std::string& line : run.log) {
        EXPECT_TRUE(std::regex_match(line, kLogRecord)) << line;
    }
    bool gone = false;
    for (const Event& event : events) {
        // Once set it stays set. The events are taken in recorded order, so transfers before the
        // unplug may succeed and those after it may not.
        gone = gone || event.kind == EventKind::Unplugged;
        if (gone && (event.kind == EventKind::BulkOut || event.kind == EventKind::BulkIn ||
                     event.kind == EventKind::Control)) {
            EXPECT_NE(event.status, 0) << "a transfer succeeded after the unplug";
        }
    }
    // Shows that the fault really struck. Without it a cell whose transfer number was never
    // reached would pass as a clean run.
    EXPECT_TRUE(gone);
}

struct Counts {
    int out;
    int in;
};

// Gives the sweep its bounds. It uses an emulator of its own, so none of its events mix with those
// of the faulted runs.
Counts transfers_of_a_clean_run(const Operation& op) {
    Emulator emulator;
    const int device = emulator.add_device(op.device());
    const ToolRun run = run_tool(emulator, op.args, op.input);
    EXPECT_EQ(run.status, op.status);
    const std::vector<Event> events = emulator.events(device);
    return {static_cast<int>(of_kind(events, EventKind::BulkOut).size()),
            static_cast<int>(of_kind(events, EventKind::BulkIn).size())};
}

// In: the transfers in flight end as if the device were gone at once; InBusError: as a protocol
// error, the other way the kernel reports an unplug.
enum class Direction { Out, In, InBusError };

std::string name_of(Direction direction) {
    switch (direction) {
        case Direction::Out:
            return "Out";
        case Direction::In:
            return "In";
        case Direction::InBusError:
            return "InBusError";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a new enumerator.
    return "";
}

class UnplugSweep : public testing::TestWithParam<std::tuple<std::size_t, Direction>> {};

TEST_P(UnplugSweep, EveryTransferCanBeTheLast) {
    const Operation& op = operations()[std::get<0>(GetParam())];
    const Direction direction = std::get<1>(GetParam());
    const Counts counts = transfers_of_a_clean_run(op);
    const int cells = direction == Direction::Out ? counts.out : counts.in;
    // Transfers are numbered from 1, hence the inclusive bound. IdentifyPrt sends four queries,
    // for instance, so its Out test has four cells. Up to transfer k the run does the same as the
    // clean one.
    for (int k = 1; k <= cells; ++k) {
        SCOPED_TRACE(op.name +
                     (direction == Direction::Out ? ": unplug at OUT " : ": unplug at IN ") +
                     std::to_string(k) + (direction == Direction::InBusError ? ", bus error" : ""));
        Emulator emulator;
        DeviceSpec spec = op.device();
        if (direction == Direction::Out) {
            spec.out_faults[k] = OutFault::Unplug;
        } else {
            spec.unplug_at_in_transfer = k;
        }
        if (direction == Direction::InBusError) {
            // Changes how the unplug is reported, not when: InBusError covers the same IN
            // transfers as In.
            spec.unplug_error = DeviceSpec::UnplugError::BusError;
        }
        const int device = emulator.add_device(spec);
        const ToolRun run = run_tool(emulator, op.args, op.input);
        expect_orderly_end(op, run, emulator.events(device));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UnplugSweep,
    testing::Combine(testing::Range<std::size_t>(0, 7),
                     testing::Values(Direction::Out, Direction::In, Direction::InBusError)),
    [](const testing::TestParamInfo<std::tuple<std::size_t, Direction>>& param) {
        // Gives names such as "FeedInBusError"; seven operations by three directions make 21
        // tests.
        return operations()[std::get<0>(param.param)].name + name_of(std::get<1>(param.param));
    });

// ---- the other fault kinds, one cell each, with the exact messages ----

const std::string kPrtBlock =
    "\tManufacturer: PRT\n\tDevice: PRT LP-80\n\tFirmware: 1.0.17\n\tSerial number: PRT2024001\n\n";

struct Cell {
    std::string name;
    std::vector<std::string> args;
    // Alters the spec before the device is added to the emulator.
    std::function<void(DeviceSpec&)> fault;
    // Leaves out the line feed that closes the output, which the test adds.
    std::string after_identity;
    std::vector<std::string> log;
};

class FaultCell : public testing::TestWithParam<Cell> {};

TEST_P(FaultCell, EndsAsDocumented) {
    const Cell& c = GetParam();
    Emulator emulator;
    DeviceSpec prt = prt_with_setting_mode("1.0.17");
    c.fault(prt);
    emulator.add_device(prt);
    const ToolRun run = run_tool(emulator, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("2aaf:5562") + kPrtBlock + c.after_identity + "\n");
    EXPECT_EQ(run.log, c.log);
}

// Transfer 5 is the first after the four identity queries, so the identity block is complete in
// these cells. A failed custom width command does not end the operation: the setting mode is still
// used, and the width is reported as set. Of the 100-byte setting mode answer 64 bytes are shown.
// A device that stops after 400 reads of unwanted input is identified as usual.
const Cell kFaultCellCases[] = {
    Cell{"FeedStalls",
         {"--label"},
         [](DeviceSpec& d) { d.out_faults[5] = OutFault::Stall; },
         "**USB write failed!",
         {}},
    Cell{"LabelLengthShortWrite",
         {"-C", "1"},
         [](DeviceSpec& d) { d.out_faults[5] = OutFault::ShortWrite; },
         "**USB write failed!",
         {}},
    Cell{"FeedWriteTimesOut",
         {"-l"},
         [](DeviceSpec& d) { d.out_faults[5] = OutFault::Timeout; },
         "**USB write failed!",
         {}},
    Cell{"HeadWidthCustomCommandTimesOut",
         {"-H", "0"},
         [](DeviceSpec& d) { d.out_faults[5] = OutFault::Timeout; },
         "Setting width header...\n**USB write failed!\tWidth correctly set to 56 mm.\n",
         {}},
    Cell{"SettingModeAnswerTooLong",
         {"-H", "1"},
         [](DeviceSpec& d) {
             d.on_command =
                 [](const Bytes& command) -> std::optional<std::vector<qmr::emu::Piece>> {
                 // The size is tested first, which keeps the index in range. It isn't enough by
                 // itself: the command that writes the width also has 8 bytes, but holds 0x11 at
                 // index 5.
                 if (command.size() == 8 && command[5] == 0x01) {  // enter the setting mode
                     return std::vector<qmr::emu::Piece>{{Bytes(100, '0')}};
                 }
                 return std::nullopt;
             };
         },
         "Setting width header...\nFailed putting device in setting mode! Returned <" +
             std::string(64, '0') + ">.\n",
         {}},
    Cell{"KeepsSendingWhileFlushedThenStops",
         {},
         [](DeviceSpec& d) {
             d.endless_input_byte = 0x21;
             d.endless_input_reads = 400;
         },
         "",
         {}}};

INSTANTIATE_TEST_SUITE_P(Cells, FaultCell, testing::ValuesIn(kFaultCellCases),
                         [](const testing::TestParamInfo<Cell>& param) {
                             return param.param.name;
                         });

// ---- Ctrl-C during the waits that have no limit ----

// Starts the tool, waits until the device has seen `enough` events of `kind`, sends SIGINT and
// returns how the tool ended.
int interrupt_when(const Emulator& emulator, int device, EventKind kind, std::size_t enough,
                   const std::vector<std::string>& args, const std::string& input) {
    CStrings c_argv(tool_command(args));
    CStrings c_env(tool_environment(emulator));
    GPid pid = 0;
    gint stdin_fd = -1;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would take the exit status itself and waitpid below
    // would have nothing to collect. Standard input alone becomes a pipe; output and errors go
    // where the test's own go.
    if (!g_spawn_async_with_pipes(nullptr, c_argv.get(), c_env.get(), G_SPAWN_DO_NOT_REAP_CHILD,
                                  nullptr, nullptr, &pid, &stdin_fd, nullptr, nullptr, &error)) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return -1;
    }
    // The pipe stays open after the write, so the tool does not meet the end of its input while it
    // waits.
    if (!input.empty()) {
        EXPECT_EQ(write(stdin_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    // Bounded only so that a broken build cannot hang the suite.
    for (int i = 0; i < 6000 && of_kind(emulator.events(device), kind).size() < enough; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An EXPECT and not an ASSERT: even when too few events came, the tool must still be killed
    // and collected below.
    EXPECT_GE(of_kind(emulator.events(device), kind).size(), enough);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(stdin_fd);
    g_spawn_close_pid(pid);
    // The raw wait status, for WIFSIGNALED and WTERMSIG; it is not an exit code.
    return status;
}

TEST(CtrlC, EndsAFlushOfADeviceThatNeverStopsSending) {
    Emulator emulator;
    DeviceSpec prt = prt_with_setting_mode("1.0.17");
    prt.endless_input_byte = 0x21;
    prt.endless_input_reads = qmr::emu::kEndless;
    const int device = emulator.add_device(prt);
    // Twenty reads show that the flush is under way before the signal is sent.
    const int status = interrupt_when(emulator, device, EventKind::BulkIn, 20, {}, "");
    // The tool must die of the signal itself; catching it and exiting with a code would fail here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(bulk_out(emulator.events(device)).empty());  // still flushing
}

TEST(CtrlC, EndsTheCalibrationWaitWhileTheMechanismStaysBusy) {
    Emulator emulator;
    // At one poll every 200 ms this many busy answers would take more than five hours, so the wait
    // can't end by itself during the test.
    const int device = emulator.add_device(calibrating_aps("1.36", {.busy_polls = 100000}));
    // The line feed answers the sensor prompt and the "y" the question; three status requests then
    // show that the wait has begun.
    const int status = interrupt_when(emulator, device, EventKind::Control, 3, {"-c"}, "\ny");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
