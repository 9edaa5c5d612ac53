// SPDX-License-Identifier: LGPL-2.1-or-later
// --list --metrics and --output: the document a watch reads, what it says of each labeler,
// where it goes, and what is left when it cannot be written. Nothing is ever sent to a device.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_states.h"
#include "scratch_directory.h"
#include "tool_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The document without its time, which differs from run to run.
std::string timeless(const std::string& document) {
    // The pattern wants a digit or a dot after the name and a space: "..._seconds 1700000000.123"
    // becomes "..._seconds T". Text without that metric comes back unchanged, so plain and JSON
    // listings can pass through here too.
    static const std::regex stamp("(qmr_labeler_listing_timestamp_seconds) [0-9.]+");
    return std::regex_replace(document, stamp, "$1 T");
}

// Compares whole lines, so label order and spacing count, and "} 1" does not match "} 10".
bool has_line(const std::string& text, const std::string& line) {
    const std::vector<std::string> all = lines(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// promtool's verdict on a document: "" when it takes it (lint findings included).
std::string promtool_check(const std::string& document) {
    const ScratchDirectory dir;
    const std::string path = dir.file("check.prom");
    // The temporary stream is closed at the end of this statement, so the document is complete on
    // disk before promtool reads it.
    std::ofstream(path, std::ios::binary) << document;
    const std::string command = "promtool check metrics < '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "promtool did not start";
    }
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int status = pclose(pipe);
    // The exit code has a meaning only after a normal exit, so death by a signal counts as a
    // refusal. The "promtool: " in front keeps the result from being empty when promtool fails
    // without a word.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "promtool: " + out;
}

// An emulated bus and the tool run against it. Order identifies the devices: the first one given
// has index 0 here and appears at port 1-1, the second has index 1 and port 1-2, and the expected
// lines below count on that.
struct Bus {
    Emulator emulator;
    std::size_t count = 0;

    explicit Bus(const std::vector<DeviceSpec>& devices) {
        for (const DeviceSpec& device : devices) {
            emulator.add_device(device);
        }
        count = devices.size();
    }
    ToolRun run(const std::vector<std::string>& args) { return run_tool(emulator, args); }
    void expect_nothing_sent() const {
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(trace(emulator.events(static_cast<int>(i))), "") << "device " << i;
        }
    }
};

DeviceSpec with_driver(DeviceSpec spec) {
    spec.kernel_driver_bound = true;
    spec.kernel_driver = "usblp";
    return spec;
}

using qmr::test::busy;
using qmr::test::gone;

TEST(Metrics, TellEachLabelersAccessUseAndDriver) {
    Bus bus({with_driver(prt_printer("1.0.17", "P1")), busy(prt_printer("1.0.17", "P2")),
             gone(aps_mechanism()), gebe_printer("G1")});
    const ToolRun run = bus.run({"--list", "--metrics"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, std::vector<std::string>{});
    EXPECT_EQ(promtool_check(run.out), "") << run.out;
    // kind, port and serial: a device's identity in each of its series.
    const auto id = [](const char* kind, const char* port, const char* serial) {
        return std::string("kind=\"") + kind + "\",port=\"" + port + "\",serial=\"" + serial + "\"";
    };
    // serial_hex is the serial byte by byte: P1 is 0x50 0x31, hence 5031, and G1 gives 4731. The
    // APS is given no serial here and is expected as EMU0001. Being gone from the bus shows as not
    // accessible with an empty driver label, yet the device still counts in its kind's total.
    const std::vector<std::string> expected = {
        std::string("qmr_labeler_build_info{version=\"") + QMR_LABELER_VERSION + "\"} 1",
        "qmr_labeler_listing_success 1",
        "qmr_labeler_labelers{kind=\"APS\"} 1",
        "qmr_labeler_labelers{kind=\"PRT\"} 2",
        "qmr_labeler_labelers{kind=\"GeBE\"} 1",
        "qmr_labeler_device_info{" + id("PRT", "1-1", "P1") +
            ",vendor_id=\"2aaf\",product_id=\"5562\",serial_hex=\"5031\"} 1",
        "qmr_labeler_device_accessible{" + id("PRT", "1-1", "P1") + "} 1",
        "qmr_labeler_device_in_use{" + id("PRT", "1-1", "P1") + "} 0",
        "qmr_labeler_device_driver_bound{" + id("PRT", "1-1", "P1") + ",driver=\"usblp\"} 1",
        "qmr_labeler_device_in_use{" + id("PRT", "1-2", "P2") + "} 1",
        "qmr_labeler_device_driver_bound{" + id("PRT", "1-2", "P2") + ",driver=\"usbfs\"} 1",
        "qmr_labeler_device_accessible{" + id("APS", "1-3", "EMU0001") + "} 0",
        "qmr_labeler_device_driver_bound{" + id("APS", "1-3", "EMU0001") + ",driver=\"\"} 0",
        "qmr_labeler_device_info{" + id("GeBE", "1-4", "G1") +
            ",vendor_id=\"19db\",product_id=\"4fdd\",serial_hex=\"4731\"} 1",
    };
    for (const std::string& line : expected) {
        EXPECT_TRUE(has_line(run.out, line)) << line << "\n" << run.out;
    }
    // The time cannot be compared with a fixed value, so its form is: the line feeds on both sides
    // make the pattern cover the full line.
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("\nqmr_labeler_listing_timestamp_seconds [0-9]{10}\\.[0-9]{3}\n")));
    bus.expect_nothing_sent();
}

// For a watch an empty bus is news, not a failure; the lines and JSON keep their status.
TEST(Metrics, EmptyBusIsAValidDocumentAndExitStatusZero) {
    Bus bus({});
    const ToolRun run = bus.run({"--list", "--metrics"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, std::vector<std::string>{});
    EXPECT_EQ(promtool_check(run.out), "");
    // The kind keeps its series at 0, so a watch sees a number and not a gap.
    EXPECT_TRUE(has_line(run.out, "qmr_labeler_labelers{kind=\"PRT\"} 0"));
    EXPECT_EQ(run.out.find("qmr_labeler_device_info{"), std::string::npos);
    const ToolRun text = bus.run({"--list"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.log, std::vector<std::string>{"qmr-labeler: no labeler is attached"});
}

// The count is taken after the narrowing: two printers are attached, but the PRT line says 1. A
// serial that fits none gives status 1 and a message, unlike the empty bus, while standard output
// still holds a valid document.
TEST(Metrics, NarrowedLikeTheOtherListings) {
    Bus bus({prt_printer("1.0.17", "P1"), prt_printer("1.0.17", "P2")});
    const ToolRun run = bus.run({"--list", "--metrics", "--serial", "P2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(has_line(run.out, "qmr_labeler_labelers{kind=\"PRT\"} 1"));
    EXPECT_EQ(run.out.find("serial=\"P1\""), std::string::npos);
    const ToolRun missing = bus.run({"--list", "--metrics", "--serial", "P3"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(promtool_check(missing.out), "");
    EXPECT_FALSE(missing.log.empty());
    bus.expect_nothing_sent();
}

struct HostileCase {
    const char* name;
    std::string serial;
    std::string label;  // as the serial label gives it
};

class HostileSerial : public testing::TestWithParam<HostileCase> {};

// A serial that broke out of its label would make promtool refuse the document, lose the full
// device_info line or start a foreign line. The second check matters for LineFeedAndSeries: its
// tail "qmr_labeler_up 1" would pass the prefix check as a line of its own.
TEST_P(HostileSerial, StaysOneLabelWithItsBytesInHex) {
    const HostileCase& c = GetParam();
    // Two labelers with the same hostile serial and no other difference but their port.
    Bus bus({prt_printer("1.0.17", c.serial), prt_printer("1.0.17", c.serial)});
    const ToolRun run = bus.run({"--list", "--metrics"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(promtool_check(run.out), "") << run.out;
    std::string hex;
    for (const char byte : c.serial) {
        char two[3];
        // The cast keeps the byte between 0 and 255. Where char is signed, 0xc3 would otherwise
        // widen to ffffffc3, and the buffer of two digits and a terminator would cut it to "ff".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(byte));
        hex += two;
    }
    EXPECT_TRUE(has_line(run.out, "qmr_labeler_device_info{kind=\"PRT\",port=\"1-2\",serial=\"" +
                                      c.label + "\",vendor_id=\"2aaf\",product_id=\"5562\"," +
                                      "serial_hex=\"" + hex + "\"} 1"))
        << run.out;
    for (const std::string& line : lines(run.out)) {
        EXPECT_TRUE(line.rfind("qmr_labeler_", 0) == 0 || line.rfind("# ", 0) == 0) << line;
    }
    bus.expect_nothing_sent();
}

// A quote or backslash gains a backslash, and a line feed becomes the two characters \n. The
// Backslash serial has no line feed but a backslash followed by n, and its label must stay
// distinct from that. In InvalidUtf8, 0xff and the 0xc3 that "(" cannot continue each become
// U+FFFD (ef bf bd), while serial_hex still tells them apart: 6f6bffc328.
const HostileCase kHostileCases[] = {
    {"Quote", "a\"b", "a\\\"b"},
    {"Backslash", "a\\nb", "a\\\\nb"},
    {"LineFeedAndSeries", "x\"} 1\nqmr_labeler_up 1", "x\\\"} 1\\nqmr_labeler_up 1"},
    {"InvalidUtf8", "ok\xff\xc3(", "ok\xef\xbf\xbd\xef\xbf\xbd("},
    {"BracesAndComma", "}{,=", "}{,="},
    {"Utf8", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
};

INSTANTIATE_TEST_SUITE_P(Serials, HostileSerial, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& param) {
                             return param.param.name;
                         });

// Every --list document goes to the file instead of standard output, whole and readable by all.
TEST(Output, TakesEveryFormat) {
    // Under this mask a file created with mode 0666 ends up as 0600, so the 0644 expected below
    // holds only if the tool's file mode does not follow the umask.
    const Umask mask(077);
    for (const std::vector<std::string>& format :
         {std::vector<std::string>{}, {"--json"}, {"--metrics"}}) {
        Bus bus({prt_printer("1.0.17", "P1"), aps_mechanism()});
        const ScratchDirectory dir;
        const std::string path = dir.file("listing");
        std::vector<std::string> args{"--list"};
        args.insert(args.end(), format.begin(), format.end());
        const ToolRun printed = bus.run(args);
        args.insert(args.end(), {"--output", path});
        const ToolRun written = bus.run(args);
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(written.out, "");
        EXPECT_EQ(written.log, std::vector<std::string>{});
        // Without this, two empty documents would pass as equal.
        EXPECT_FALSE(printed.out.empty());
        EXPECT_EQ(timeless(contents(path)), timeless(printed.out));
        struct stat info = {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // 07777 drops the file type but keeps the set-id and sticky bits, so those must be clear
        // too.
        EXPECT_EQ(info.st_mode & 07777, 0644U);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"listing"});
        bus.expect_nothing_sent();
    }
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

class OutputOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(OutputOptions, AreRefusedBeforeTheBusIsTouched) {
    Bus bus({prt_printer()});
    const ToolRun run = bus.run(GetParam().args);
    EXPECT_EQ(run.status, 1);
    // With --json the parser's message goes to standard error.
    std::string out = run.out;
    // The log holds lines without their line feeds; they are put back so that one search covers
    // both streams.
    for (const std::string& line : run.log) {
        out += line + "\n";
    }
    EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
    bus.expect_nothing_sent();
}

const OptionCase kOptionCases[] = {
    {"MetricsWithoutList", {"--metrics"}, ": --metrics works only with --list"},
    {"OutputWithoutList", {"--output", "/tmp/x"}, ": --output works only with --list"},
    {"OutputWithAnOperation", {"--label", "--output", "/tmp/x"}, "--output works only with --list"},
    {"JsonAndMetrics", {"--list", "--json", "--metrics"}, "--json and --metrics cannot be given"},
    {"EmptyFileName", {"--list", "--output", ""}, "Cannot use \"\" for --output"},
};

INSTANTIATE_TEST_SUITE_P(Lines, OutputOptions, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase>& param) {
                             return param.param.name;
                         });

struct UnwritableCase {
    const char* name;
    const char* target;  // in the scratch directory, which holds "plain" and "sub/qmr.prom"
    const char* reason;  // "{dir}": the scratch directory
};

class Unwritable : public testing::TestWithParam<UnwritableCase> {};

// Both files are written before the run and compared after it, whichever path the case targets.
// The document must not fall back to standard output either.
TEST_P(Unwritable, SaysWhyLeavesThePreviousFileAndExitsOne) {
    const ScratchDirectory dir;
    std::ofstream(dir.file("plain")) << "keep\n";
    fs::create_directory(dir.file("sub"));
    std::ofstream(dir.file("sub/qmr.prom")) << "previous\n";
    Bus bus({prt_printer("1.0.17", "P1")});
    const std::string target = dir.file(GetParam().target);
    const ToolRun run = bus.run({"--list", "--metrics", "--output", target});
    std::string reason = GetParam().reason;
    // Replaces the five characters {dir} with the real path. As dir.file("") ends in a slash,
    // "{dir}/absent" first becomes "/tmp/d//absent", and one slash is then erased. A reason with
    // {dir} therefore needs a slash right after it: without a double slash, find returns npos and
    // erase throws.
    if (const std::size_t at = reason.find("{dir}"); at != std::string::npos) {
        reason.replace(at, 5, dir.file(""));
        reason.erase(reason.find("//"), 1);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.log,
              std::vector<std::string>{"qmr-labeler: cannot write " + target + ": " + reason});
    EXPECT_EQ(contents(dir.file("plain")), "keep\n");
    EXPECT_EQ(contents(dir.file("sub/qmr.prom")), "previous\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"plain", "sub"}));
    bus.expect_nothing_sent();
}

const UnwritableCase kUnwritableCases[] = {
    {"MissingDirectory", "absent/qmr.prom", "the directory {dir}/absent does not exist"},
    {"ParentIsAFile", "plain/qmr.prom", "{dir}/plain is not a directory"},
    {"TargetIsADirectory", "sub", "it is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Places, Unwritable, testing::ValuesIn(kUnwritableCases),
                         [](const testing::TestParamInfo<UnwritableCase>& param) {
                             return param.param.name;
                         });

// A full disk, as a file size limit shows it. The tool runs bare here: under a wrapper the
// limit would cut the wrapper's own log short.
TEST(Output, WriteThatFailsKeepsThePreviousFile) {
    const ScratchDirectory dir;
    const std::string path = dir.file("qmr.prom");
    std::ofstream(path) << "previous\n";
    std::vector<DeviceSpec> devices;
    devices.reserve(8);
    // Eight labelers make the document outgrow the limit below. bash counts ulimit -f in units of
    // 1024 bytes, and four series of over 60 bytes for each labeler come to more than 1900.
    for (int i = 0; i < 8; ++i) {
        devices.push_back(prt_printer("1.0.17", "SERIAL-" + std::to_string(i)));
    }
    Bus bus(devices);
    // bash takes the first word after the script as $0, here the tool, and the rest as $@; the
    // limit survives the exec. A write past it raises SIGXFSZ, which by default ends the process,
    // so the expected status 1 and message need the write to fail with EFBIG instead.
    const qmr::emu::RunResult run =
        qmr::emu::run_command(bus.emulator, {"/bin/bash", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"",
                                             tool_path(), "--list", "--metrics", "--output", path});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "qmr-labeler: cannot write " + path + ": File too large\n");
    EXPECT_EQ(contents(path), "previous\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"qmr.prom"});
}

// Three runs at once, three times each; the status is the number of runs that failed.
constexpr const char* kThreeAtOnce =
    "failed=0; pids=(); for i in 1 2 3; do (for j in 1 2 3; do \"$0\" --list --metrics "
    "--output \"$1\" || exit 1; done) & pids+=($!); done; "
    "for pid in \"${pids[@]}\"; do wait \"$pid\" || failed=$((failed + 1)); done; exit $failed";

// The document of a listing that failed, made from a whole one: its first three series, with
// listing_success 0.
std::string failed_listing(const std::string& whole) {
    std::string out;
    int series = 0;
    for (const std::string& line : lines(whole)) {
        out += (line == "qmr_labeler_listing_success 1" ? "qmr_labeler_listing_success 0" : line) +
               "\n";
        if (line.rfind('#', 0) != 0 && ++series == 3) {
            break;
        }
    }
    return out;
}

// Runs at once on one file, read all the while: every read is one whole document. The runs are
// bare: this is about the file, not the tool's memory. umockdev's emulated netlink names a
// process's socket after its file descriptor, so a run that binds it at the same moment as
// another may be refused, and its listing fails: that run still writes a whole document, of a
// failed listing, and says so.
TEST(Output, RunsAtOnceNeverLeaveAPart) {
    const ScratchDirectory dir;
    const std::string path = dir.file("qmr.prom");
    Bus bus({prt_printer("1.0.17", "P1"), aps_mechanism()});
    ASSERT_EQ(bus.run({"--list", "--metrics", "--output", path}).status, 0);
    const std::string whole = timeless(contents(path));
    const std::string failed = failed_listing(whole);
    std::atomic<bool> running = true;
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (running) {
            const std::string seen = timeless(contents(path));
            if (seen != whole && seen != failed) {
                torn.push_back(seen);
            }
        }
    });
    const qmr::emu::RunResult runs =
        qmr::emu::run_command(bus.emulator, {"/bin/bash", "-c", kThreeAtOnce, tool_path(), path});
    running = false;
    reader.join();
    for (const std::string& line : lines(runs.err)) {
        EXPECT_EQ(line, "qmr-labeler: the USB devices cannot be listed");
    }
    EXPECT_EQ(runs.exit_status == 0, runs.err.empty()) << runs.err;
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, first:\n" << torn.front();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"qmr.prom"});
    bus.expect_nothing_sent();
}

}  // namespace
}  // namespace e2e
