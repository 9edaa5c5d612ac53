// SPDX-License-Identifier: LGPL-2.1-or-later
// The port layer's USB trace: on standard error when G_MESSAGES_DEBUG names its domain, absent
// otherwise, and never a change to what the operator reads on standard output.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

// The child's environment is a copy of this process's one taken when it starts, so the
// variable is set here; before the emulator starts its threads, as setenv is not thread-safe.
class DebugVariable {
  public:
    // Saves the value found before overwriting it. An unset variable leaves saved_ without a
    // value, which is not the same as an empty string: the destructor unsets the variable in the
    // first case and sets it to "" again in the second.
    explicit DebugVariable(const std::optional<std::string>& value) {
        if (const char* old = g_getenv(kName)) {
            saved_ = old;
        }
        set(value);
    }
    ~DebugVariable() { set(saved_); }
    // A copy would hold the same saved value and restore it a second time when it is destroyed,
    // possibly over a value set in the meantime.
    DebugVariable(const DebugVariable&) = delete;
    DebugVariable& operator=(const DebugVariable&) = delete;

  private:
    static constexpr const char* kName = "G_MESSAGES_DEBUG";
    // No value means unset, while an empty string is set as it is. The Unset and Empty switch
    // cases rely on this difference.
    static void set(const std::optional<std::string>& value) {
        if (value) {
            g_setenv(kName, value->c_str(), TRUE);
        } else {
            g_unsetenv(kName);
        }
    }
    std::optional<std::string> saved_;
};

// "(qmr-labeler:123): prn_aps-DEBUG: 15:35:13.970: open ..." -> "open ..."
std::vector<std::string> trace_of(const ToolRun& run) {
    constexpr std::string_view kTag = "prn_aps-DEBUG: ";
    std::vector<std::string> trace;
    for (const std::string& line : run.log) {
        const std::size_t tag = line.find(kTag);
        // With no tag in the line, tag is npos and the sum wraps round to 14, a harmless start for
        // the search whose result the next test discards. With a tag, the search starts at the
        // time stamp, whose own colons are not followed by a space, so the first ": " is the one
        // that ends the stamp.
        const std::size_t stamp_end = line.find(": ", tag + kTag.size());
        if (tag != std::string::npos && stamp_end != std::string::npos) {
            trace.push_back(line.substr(stamp_end + 2));
        }
    }
    return trace;
}

// Drops lines by a looser mark than trace_of uses. A line that has the domain tag but no ": "
// after its stamp is then in neither list, the two counts no longer add up to the whole log, and
// the expectation below reports it.
std::vector<std::string> without_trace(const ToolRun& run) {
    std::vector<std::string> rest;
    const std::size_t traced = trace_of(run).size();
    for (const std::string& line : run.log) {
        if (line.find("prn_aps-DEBUG") == std::string::npos) {
            rest.push_back(line);
        }
    }
    EXPECT_EQ(rest.size() + traced, run.log.size()) << "a trace record in an unexpected form";
    return rest;
}

// Adds an answer to 1d 54, the command that kWriteArgs sends, so the run has three bytes to read
// back after its write.
DeviceSpec answering_aps() {
    DeviceSpec aps = aps_mechanism();
    aps.replies.push_back(Reply{{0x1D, 0x54}, {Piece{{0x01, 0xAB, 0xFF}}}});
    return aps;
}

const std::vector<std::string> kWriteArgs{"--write", "1d 54"};

ToolRun run_with(const std::optional<std::string>& variable, const DeviceSpec& device,
                 const std::vector<std::string>& args, std::vector<Event>* events = nullptr) {
    // Declared before the emulator because locals are destroyed in reverse order: the variable is
    // put back only after the emulator is gone.
    const DebugVariable debug(variable);
    Emulator emulator;
    const int index = emulator.add_device(device);
    ToolRun run = run_tool(emulator, args);
    // The records are asked of the emulator, so they have to be copied out before it is destroyed
    // at the return.
    if (events != nullptr) {
        *events = emulator.events(index);
    }
    return run;
}

// Runs the tool twice with the same device and arguments, changing nothing but the variable.
// Status, standard output and the untraced part of standard error must be equal, after which the
// trace itself is checked against what the device recorded.
TEST(Trace, ShowsEveryTransferInOrderOnStandardErrorOnly) {
    const ToolRun plain = run_with(std::nullopt, answering_aps(), kWriteArgs);
    std::vector<Event> events;
    const ToolRun traced = run_with("prn_aps", answering_aps(), kWriteArgs, &events);

    EXPECT_EQ(traced.status, plain.status);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(without_trace(traced), plain.log);

    const std::vector<std::string> trace = trace_of(traced);
    // Ends the test here on a short trace, as front(), trace[1] and back() below need records to
    // refer to.
    ASSERT_GE(trace.size(), 7U);
    EXPECT_EQ(trace.front(), "open 1ad4:0011 -> ok");
    EXPECT_EQ(trace[1], "claim interface 0 -> ok");
    EXPECT_EQ(trace.back(), "release interface 0 -> ok");
    // "APS MRS-TP", eight spaces, "1.36"
    const std::string identity =
        "bulk in ep 0x82 len 22/64: 41 50 53 20 4d 52 53 2d 54 50 20 20 20 20 20 20 20 20 31 2e "
        "33 36 -> ok";
    // These records must appear in this order, though others may stand between them. In the
    // identity, 22/64 is 10 characters of name, 8 spaces and 4 of firmware, read into room for 64.
    const std::vector<std::string> expected_order{
        // the flush of stale input, a packet at a time until 100 ms of silence
        "bulk in ep 0x82 len 0/64 -> LIBUSB_ERROR_TIMEOUT",
        "bulk out ep 0x02 len 2/2: 1b 49 -> ok",
        identity,
        "bulk out ep 0x02 len 2/2: 1d 54 -> ok",
        "bulk in ep 0x82 len 3/64: 01 ab ff -> ok",
    };
    auto from = trace.begin();
    for (const std::string& line : expected_order) {
        // Each search starts at the record found last, not at the beginning, which is what checks
        // the order. The match itself is searched again, harmless here because the five expected
        // lines all differ.
        from = std::find(from, trace.end(), line);
        ASSERT_NE(from, trace.end()) << "missing or out of order: " << line;
    }

    // One bulk OUT record for each transfer the device received, with the same bytes.
    std::vector<std::string> outs;
    for (const std::string& line : trace) {
        if (line.starts_with("bulk out")) {
            outs.push_back(line);
        }
    }
    const std::vector<Bytes> received = bulk_out(events);
    ASSERT_EQ(outs.size(), received.size());
    for (std::size_t i = 0; i < outs.size(); ++i) {
        std::string hex;
        for (const auto byte : received[i]) {
            // Room for a space, two hex digits and the terminating NUL.
            char field[4];
            std::snprintf(field, sizeof field, hex.empty() ? "%02x" : " %02x", byte);
            hex += field;
        }
        // The ": " before and the " -> ok" after the bytes tie down both ends, so a record with
        // extra bytes does not match. For the first command the text sought is ": 1b 49 -> ok".
        EXPECT_NE(outs[i].find(": " + hex + " -> ok"), std::string::npos) << outs[i];
    }
}

struct Switch {
    std::string name;
    std::optional<std::string> variable;
    bool traced;
};

class TraceSwitch : public testing::TestWithParam<Switch> {};

TEST_P(TraceSwitch, AppearsOnlyWhenTheDomainIsNamed) {
    const ToolRun run = run_with(GetParam().variable, aps_mechanism(), {"--label"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("1ad4:0011") +
                           "\tManufacturer: APS\n\tDevice: APS MRS-TP\n\tFirmware: 1.36\n\n\n");
    const std::vector<std::string> trace = trace_of(run);
    // With the trace on, one record known to belong to a --label run is proof enough. With it off,
    // the whole of standard error must be empty; front() in the message is evaluated only when
    // that fails, so it never meets an empty log.
    if (GetParam().traced) {
        EXPECT_NE(std::find(trace.begin(), trace.end(), "bulk out ep 0x02 len 2/2: 1d 54 -> ok"),
                  trace.end());
    } else {
        EXPECT_TRUE(run.log.empty()) << run.log.front();
    }
}

const Switch kTraceSwitchCases[] = {
    Switch{"Unset", std::nullopt, false},        Switch{"Empty", "", false},
    Switch{"OtherDomain", "GLib", false},        Switch{"Named", "prn_aps", true},
    Switch{"AmongOthers", "GLib prn_aps", true}, Switch{"All", "all", true}};

INSTANTIATE_TEST_SUITE_P(Variables, TraceSwitch, testing::ValuesIn(kTraceSwitchCases),
                         [](const testing::TestParamInfo<Switch>& param) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // letters, digits and underscores but no spaces.
                             return param.param.name;
                         });

TEST(Trace, ShowsAFailedTransferTheToolReportsOnItsOwnLine) {
    DeviceSpec aps = aps_mechanism();
    // Transfers count from 1: the first bulk OUT is the identity query 1b 49, the second the 1d 54
    // asked for on the command line.
    aps.out_faults[2] = OutFault::Stall;
    const ToolRun run = run_with("prn_aps", aps, kWriteArgs);
    // The failed write does not change the exit status; the tool reports it on standard output,
    // checked below.
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> trace = trace_of(run);
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "bulk out ep 0x02 len 0/2: 1d 54 -> LIBUSB_ERROR_PIPE"),
              trace.end());
    EXPECT_NE(run.out.find("**USB write failed!\tData <1d 54> written."), std::string::npos);
    EXPECT_TRUE(without_trace(run).empty());
}

TEST(Trace, ShowsTheResetControlRequest) {
    const ToolRun run = run_with("prn_aps", aps_mechanism(), {"--reset"});
    EXPECT_EQ(run.status, 255);
    const std::vector<std::string> trace = trace_of(run);
    // In USB terms, type 0x41 is a vendor request from host to interface. It has no data stage,
    // hence the length 0/0.
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "control out ep 0x00 type 0x41 req 0x02 value 0x0000 index 0x0000 len "
                        "0/0 -> ok"),
              trace.end());
}

TEST(Trace, ShowsAKernelDriverDetachedAndAClaimRefused) {
    DeviceSpec bound = aps_mechanism();
    bound.kernel_driver_bound = true;
    const std::vector<std::string> detached = trace_of(run_with("prn_aps", bound, {}));
    EXPECT_NE(
        std::find(detached.begin(), detached.end(), "detach kernel driver from interface 0 -> ok"),
        detached.end());

    DeviceSpec busy = aps_mechanism();
    busy.claim_busy = true;
    const ToolRun refused = run_with("prn_aps", busy, {"--vendor", "1ad4"});
    EXPECT_EQ(refused.status, 1);
    // Compares the whole trace, so a transfer or a release after the refused claim would fail the
    // test.
    EXPECT_EQ(trace_of(refused),
              (std::vector<std::string>{"open 1ad4:0011 -> ok",
                                        "claim interface 0 -> LIBUSB_ERROR_BUSY"}));
}

}  // namespace
