// SPDX-License-Identifier: LGPL-2.1-or-later
// A labeler that is attached but does not open: the reason on standard error, standard output
// as it always was; and --list, which shows what is attached without touching any device.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace e2e;

constexpr unsigned kOwnerReadOnly = 0400;  // no one but root may open it for writing
constexpr unsigned kOpenToAll = 0666;
// Serves as user and group id alike, as text because it is joined into setpriv's options.
constexpr const char* kNobody = "65534";

// An unprivileged child must reach the testbed: its directory (where libusb's udev monitor
// makes its socket) and the devices' ioctl sockets.
void open_testbed_to_all(const Emulator& emulator) {
    // Taken from the environment the emulator hands to its children: "UMOCKDEV_DIR=/tmp/t" yields
    // "/tmp/t". Without such an entry it stays empty, and the first ASSERT ends this helper,
    // though not the test that called it.
    std::string root;
    for (const std::string& entry : emulator.child_environment()) {
        if (entry.rfind("UMOCKDEV_DIR=", 0) == 0) {
            root = entry.substr(std::string("UMOCKDEV_DIR=").size());
        }
    }
    ASSERT_FALSE(root.empty());
    // Writable by all with the sticky bit, as /tmp is: another user can create a socket here but
    // not remove files it does not own.
    ASSERT_EQ(chmod(root.c_str(), 01777), 0);
    const std::filesystem::path sockets = std::filesystem::path(root) / "ioctl/dev/bus/usb/001";
    std::error_code error;
    // With an error code in place of an exception, a missing socket directory just gives an empty
    // loop. Connecting to a Unix socket takes write permission on it, which the mode below grants.
    for (const auto& socket : std::filesystem::directory_iterator(sockets, error)) {
        ASSERT_EQ(chmod(socket.path().c_str(), 0777), 0) << socket.path();
    }
}

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value. When
// setpriv is missing, the bare name is returned, so the caller still gets a command line and the
// test is already marked as failed. The result is copied into a string before g_autofree releases
// the path.
std::string setpriv_path() {
    g_autofree gchar* setpriv = g_find_program_in_path("setpriv");
    EXPECT_NE(setpriv, nullptr) << "setpriv (util-linux) is needed to drop root";
    return setpriv != nullptr ? setpriv : "setpriv";
}

// The front part of a command line; the program and its arguments are appended to it. Root's
// supplementary groups are cleared as well, so that none of them gives access to a node the user
// id alone could not open.
std::vector<std::string> as_nobody() {
    return {setpriv_path(), std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
            "--clear-groups"};
}

// Root without any capability: the owner of root's files, refused what their mode refuses.
std::vector<std::string> as_root_without_capabilities() {
    // With noroot, an exec by user id 0 no longer regains the capabilities, and the lock keeps
    // that from being undone. The bounding and inheritable sets are emptied too. The child still
    // owns root's files, so a node of mode 0400 can be read but not opened for writing.
    return {setpriv_path(), "--securebits=+noroot,+noroot_locked", "--bounding-set=-all",
            "--inh-caps=-all"};
}

// A build in a private directory (a home of mode 0700) is out of nobody's reach: the exec
// or the loader then fails with 126 or 127. "--version" touches no device.
bool nobody_can_run(const Emulator& emulator, const std::string& program) {
    // A trial run of the program. Any status but the two below counts as reachable, even a
    // failure, since the program itself was then started. The testbed has to be open to all before
    // this is called.
    std::vector<std::string> argv = as_nobody();
    argv.insert(argv.end(), {program, "--version"});
    const int status = qmr::emu::run_command(emulator, argv).exit_status;
    return status != 126 && status != 127;
}

// Root opens every node, so a test that needs a refused node runs the program as nobody then,
// or as root without capabilities when nobody cannot reach the build; any other user is
// refused a node it owns but may not write.
qmr::emu::RunResult run_unprivileged(const Emulator& emulator, const std::string& program,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    // For any other user argv stays empty here and the program runs directly. For root the testbed
    // is opened first, because the trial run in nobody_can_run already works on it as nobody; its
    // answer then picks the prefix.
    if (geteuid() == 0) {
        open_testbed_to_all(emulator);
        argv = nobody_can_run(emulator, program) ? as_nobody() : as_root_without_capabilities();
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return qmr::emu::run_command(emulator, argv);
}

// Gives the same ToolRun as run_tool, with standard error split into lines, so a test need not
// know which way the tool was started. A user who is not root needs no prefix and goes through
// run_tool.
ToolRun run_tool_unprivileged(const Emulator& emulator, const std::vector<std::string>& args) {
    if (geteuid() != 0) {
        return run_tool(emulator, args);
    }
    const qmr::emu::RunResult result = run_unprivileged(emulator, tool_path(), args);
    return {result.exit_status, result.out, lines(result.err)};
}

// Refuses an open for writing to everyone but a privileged root, so it has an effect only in a
// case that is marked unprivileged.
DeviceSpec locked(DeviceSpec spec) {
    spec.node_mode = kOwnerReadOnly;
    return spec;
}

// For the device that should open in an unprivileged case: its node has to be writable for nobody,
// not just for the user who runs the test.
DeviceSpec open_to_all(DeviceSpec spec) {
    spec.node_mode = kOpenToAll;
    return spec;
}

DeviceSpec busy(DeviceSpec spec) {
    spec.claim_busy = true;
    return spec;
}

DeviceSpec driver_bound(DeviceSpec spec) {
    spec.kernel_driver_bound = true;
    return spec;
}

// The device is still enumerated and listed, but opening it fails, as when the cable is pulled
// between the two steps.
DeviceSpec gone(DeviceSpec spec) {
    spec.node_missing = true;
    return spec;
}

DeviceSpec with_serial(DeviceSpec spec, const std::string& serial) {
    spec.serial = serial;
    return spec;
}

// With a known vendor and a foreign product, --list shows the device as kind=unknown. The empty
// serial is set on purpose: it is listed as "-" with serial-check=empty.
DeviceSpec other_product(std::uint16_t vendor, std::uint16_t product) {
    DeviceSpec spec;
    spec.vendor_id = vendor;
    spec.product_id = product;
    spec.serial = "";
    return spec;
}

struct Attached {
    std::vector<DeviceSpec> devices;
    bool unprivileged = false;
};

// The emulator lives only as long as this call, so the events are copied out before it returns:
// one entry for each device, in the order of attachment. They are appended, not replaced, so a
// vector passed to two runs holds both.
ToolRun run_on(const Attached& attached, const std::vector<std::string>& args,
               std::vector<std::vector<Event>>& events) {
    Emulator emulator;
    for (const DeviceSpec& device : attached.devices) {
        emulator.add_device(device);
    }
    ToolRun run =
        attached.unprivileged ? run_tool_unprivileged(emulator, args) : run_tool(emulator, args);
    for (std::size_t i = 0; i < attached.devices.size(); ++i) {
        events.push_back(emulator.events(static_cast<int>(i)));
    }
    return run;
}

// "qmr-labeler: <text>": the tests start the tool by its full path, and it names itself
// without the directory, as GLib's own messages do.
std::string said(const std::string& text) {
    return std::string("qmr-labeler: ") + text;
}

// The constants are tails that follow the device's place, as in "2aaf:5562 (bus 1, device 2)" +
// kDenied, so each brings its own separator. The case tables below are built from them at program
// start, in the order of the definitions in this file, so they have to stay above those tables.
const std::string kDenied =
    ": permission denied; install the udev rule (see man qmr-labeler) or run as root";
const std::string kBusy =
    " is in use by another program or a kernel driver that cannot be detached; close that "
    "program (see qmr-labeler --list) and try again";
const std::string kGone = " left the bus while it was being opened; check the cable and try again";
const std::string kReset = "Trying reset device...\n\tReset done!\n";

struct OpenCase {
    std::string name;
    Attached attached;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::vector<std::string> err;
};

class OpenReason : public testing::TestWithParam<OpenCase> {};

// Standard output and standard error are compared in full, so an extra line in either one fails.
// With status 1 no device may have seen a bulk or control transfer; claims and detaches are not
// checked, as trying to open a device may involve them. The cases that end in 255 did reset a
// labeler and are left out of that check.
TEST_P(OpenReason, IsOneLineOnStandardErrorAndOutputStaysAsItWas) {
    const OpenCase& c = GetParam();
    std::vector<std::vector<Event>> events;
    const ToolRun run = run_on(c.attached, c.args, events);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.log, c.err);
    if (c.status == 1) {
        for (const std::vector<Event>& seen : events) {
            EXPECT_TRUE(of_kind(seen, EventKind::BulkOut).empty());
            EXPECT_TRUE(of_kind(seen, EventKind::BulkIn).empty());
            EXPECT_TRUE(of_kind(seen, EventKind::Control).empty());
        }
    }
}

// The first device attached is device 2 on bus 1, the second device 3. Without identifiers the
// search tries the APS and then the PRT: in NoPermissionAndTheSearchGoesOn the refused APS leaves
// its reason, yet the PRT is found and reset. With -V 2aaf alone, the product 5562 is filled in. A
// bound driver that can be detached leaves no message, while one that cannot reads the same as a
// claim by another program. In the last case an APS is attached but not asked for, so standard
// error stays empty.
const OpenCase kOpenReasonCases[] = {
    OpenCase{"NoPermission",
             {{locked(prt_printer())}, true},
             {"--vendor", "2aaf"},
             1,
             "\nDevice not found at 2aaf:5562.\n",
             {said("2aaf:5562 (bus 1, device 2)" + kDenied)}},
    OpenCase{"NoPermissionAndTheSearchGoesOn",
             {{locked(aps_mechanism()), open_to_all(prt_printer())}, true},
             {"--reset"},
             255,
             found("2aaf:5562") + kReset,
             {said("1ad4:0011 (bus 1, device 2)" + kDenied)}},
    OpenCase{"ClaimedByAnotherProgram",
             {{busy(prt_printer())}},
             {"-V", "2aaf"},
             1,
             "\nDevice not found at 2aaf:5562.\n",
             {said("2aaf:5562 (bus 1, device 2)" + kBusy)}},
    OpenCase{
        "BothSearchedBusy",
        {{busy(aps_mechanism()), busy(prt_printer())}},
        {},
        1,
        "\nNo labeler devices found!\n\n",
        {said("1ad4:0011 (bus 1, device 2)" + kBusy), said("2aaf:5562 (bus 1, device 3)" + kBusy)}},
    OpenCase{"DriverBoundIsDetached",
             {{driver_bound(aps_mechanism())}},
             {"-r"},
             255,
             found("1ad4:0011") + kReset,
             {}},
    OpenCase{"DriverThatCannotBeDetached",
             {{busy(driver_bound(aps_mechanism()))}},
             {"-V", "1ad4"},
             1,
             "\nDevice not found at 1ad4:0011.\n",
             {said("1ad4:0011 (bus 1, device 2)" + kBusy)}},
    OpenCase{"GoneWhileOpening",
             {{gone(prt_printer())}},
             {"-V", "2aaf"},
             1,
             "\nDevice not found at 2aaf:5562.\n",
             {said("2aaf:5562 (bus 1, device 2)" + kGone)}},
    OpenCase{"SeveralAllUsable",
             {{aps_mechanism(), prt_printer()}},
             {"-r"},
             255,
             found("1ad4:0011") + kReset,
             {}},
    OpenCase{"None", {}, {}, 1, "\nNo labeler devices found!\n\n", {}},
    OpenCase{"AnotherLabelerIsNotAReason",
             {{aps_mechanism()}},
             {"-V", "2aaf"},
             1,
             "\nDevice not found at 2aaf:5562.\n",
             {}}};

INSTANTIATE_TEST_SUITE_P(Devices, OpenReason, testing::ValuesIn(kOpenReasonCases),
                         [](const testing::TestParamInfo<OpenCase>& param) {
                             return param.param.name;
                         });

// Started by its full path, the tool still names itself by its name alone on standard error;
// the parse failure on standard output keeps the name as invoked (run_flow_e2e_test).
TEST(OpenReason, NamesTheProgramWithoutItsDirectory) {
    // The final check would prove nothing if the tool were started by a bare name, so an absolute
    // path is required first.
    ASSERT_TRUE(g_path_is_absolute(tool_path().c_str())) << tool_path();
    g_autofree gchar* name = g_path_get_basename(tool_path().c_str());
    std::vector<std::vector<Event>> events;
    const ToolRun run = run_on({{busy(prt_printer())}}, {"-V", "2aaf"}, events);
    // An ASSERT, because log[0] is read right after it.
    ASSERT_EQ(run.log.size(), 1U);
    EXPECT_EQ(run.log[0].rfind(std::string(name) + ": 2aaf:5562 (bus 1, device 2)", 0), 0U)
        << run.log[0];
    EXPECT_EQ(run.log[0].find(tool_path()), std::string::npos) << run.log[0];
}

// Only the first device libusb lists with the identifiers is tried, as before.
TEST(OpenReason, ComesForTheFirstMatchingDeviceOnly) {
    // Both printers are locked, so a second attempt would add a second line; the size check below
    // rules that out. Which of the two is listed first is not fixed, so either device number is
    // accepted.
    std::vector<std::vector<Event>> events;
    const ToolRun run =
        run_on({{locked(prt_printer()), locked(prt_printer())}, true}, {"-V", "2aaf"}, events);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nDevice not found at 2aaf:5562.\n");
    ASSERT_EQ(run.log.size(), 1U);
    EXPECT_TRUE(run.log[0] == said("2aaf:5562 (bus 1, device 2)" + kDenied) ||
                run.log[0] == said("2aaf:5562 (bus 1, device 3)" + kDenied))
        << run.log[0];
}

struct RecordCase {
    std::string name;
    DeviceSpec device;
    bool unprivileged;
    std::string out;
};

class OpenRecord : public testing::TestWithParam<RecordCase> {};

// aps_open's error record: the domain and code as before, the reason in the message.
TEST_P(OpenRecord, CarriesTheReasonInItsMessage) {
    const RecordCase& c = GetParam();
    Emulator emulator;
    emulator.add_device(c.device);
    const std::vector<std::string> ids{"0x2aaf", "0x5562"};
    // The client runs with the same two identifiers either way; only the locked node needs the run
    // without privileges. The expected status is 0 even though the open fails, because the failure
    // is read from the record it prints.
    const qmr::emu::RunResult result =
        c.unprivileged ? run_unprivileged(emulator, PORT_CLIENT_PATH, ids)
                       : qmr::emu::run_command(emulator, {PORT_CLIENT_PATH, ids[0], ids[1]});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
}

// The id in the message is the product id in decimal: 0x5562 is 21858. A device that is on the bus
// but fails to open is named with bus and device number and "not opened". In Absent the same
// vendor is attached with product 0x0001, so nothing matches and the text is "not found", without
// a place.
const RecordCase kOpenRecordCases[] = {
    RecordCase{"NoPermission", locked(prt_printer()), true,
               "open null domain 1009 code 5007 message Device with id='21858' at bus 1, "
               "device 2 not opened: permission denied (LIBUSB_ERROR_ACCESS)\n"},
    RecordCase{"Gone", gone(prt_printer()), false,
               "open null domain 1009 code 5007 message Device with id='21858' at bus 1, "
               "device 2 not opened: gone from the bus (LIBUSB_ERROR_NO_DEVICE)\n"},
    RecordCase{"Absent", other_product(0x2AAF, 0x0001), false,
               "open null domain 1009 code 5007 message Device with id='21858' not found\n"}};

INSTANTIATE_TEST_SUITE_P(Devices, OpenRecord, testing::ValuesIn(kOpenRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& param) {
                             return param.param.name;
                         });

// The trace names the reason too, where it used to say "not found" for every failure.
TEST(OpenReason, IsInTheTrace) {
    // Copied into a string, because the pointer from g_getenv may no longer be valid once the
    // variable is set again. An unset and an empty variable both end up as "" and are both
    // restored as unset. This is done before the checks, so that the setting does not leak into
    // later tests.
    const std::string saved =
        g_getenv("G_MESSAGES_DEBUG") != nullptr ? g_getenv("G_MESSAGES_DEBUG") : "";
    g_setenv("G_MESSAGES_DEBUG", "prn_aps", TRUE);
    std::vector<std::vector<Event>> events;
    const ToolRun run = run_on({{gone(prt_printer())}}, {"-V", "2aaf"}, events);
    const ToolRun absent = run_on({}, {"-V", "2aaf"}, events);
    if (saved.empty()) {
        g_unsetenv("G_MESSAGES_DEBUG");
    } else {
        g_setenv("G_MESSAGES_DEBUG", saved.c_str(), TRUE);
    }
    // Compares the end of a line, since GLib puts its own prefix in front of a debug message. The
    // size is tested first: for a line shorter than the tail, the unsigned subtraction would wrap
    // around and compare would throw.
    const auto has = [](const ToolRun& r, const std::string& tail) {
        return std::any_of(r.log.begin(), r.log.end(), [&](const std::string& l) {
            return l.size() >= tail.size() &&
                   l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        });
    };
    EXPECT_TRUE(has(run, "open 2aaf:5562 at bus 1, device 2 -> LIBUSB_ERROR_NO_DEVICE"))
        << testing::PrintToString(run.log);
    // A labeler the listing does not show is not looked for again: nothing is opened.
    EXPECT_FALSE(std::any_of(absent.log.begin(), absent.log.end(), [](const std::string& l) {
        return l.find("open 2aaf") != std::string::npos;
    })) << testing::PrintToString(absent.log);
}

struct ListCase {
    std::string name;
    Attached attached;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // in any order
    std::vector<std::string> err;
};

class List : public testing::TestWithParam<ListCase> {};

// Both lists are sorted copies, so the order of the devices is free, but a missing, extra or
// repeated line still fails. The events must be empty altogether, which is stricter than
// OpenReason, where only transfers are ruled out.
TEST_P(List, ShowsEachDeviceAndTouchesNone) {
    const ListCase& c = GetParam();
    std::vector<std::vector<Event>> events;
    const ToolRun run = run_on(c.attached, c.args, events);
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> printed = lines(run.out);
    std::vector<std::string> expected = c.lines;
    std::sort(printed.begin(), printed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printed, expected) << run.out;
    EXPECT_EQ(run.log, c.err);
    // Nothing was sent, claimed, detached or even asked of any device.
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The message reads events[i][0], which exists whenever it is needed: gtest builds the
        // message only if the check fails, that is, if there is an event.
        EXPECT_TRUE(events[i].empty()) << "device " << i << ": " << format_event(events[i][0]);
    }
}

// The status tells whether a run would find its labeler, not whether a line was printed: a lone
// product of unknown kind is listed, yet the status is 1. In Several, 1d6b:0002 is left out, while
// 2aaf:0001 shows as unknown because its vendor is known. A claim shows as driver=usbfs
// in-use=yes, but a bound usblp as in-use=no. Denied and gone devices still count, with status 0.
// A serial that fits two labelers lists both and ends in 1; narrowed by port, the one line still
// says shared, so the serial check covers every attached labeler.
const ListCase kListCases[] = {
    ListCase{"None", {}, {"--list"}, 1, {}, {said("no labeler is attached")}},
    ListCase{"Several",
             {{aps_mechanism(), prt_printer(), gebe_printer(), other_product(0x2AAF, 0x0001),
               other_product(0x1D6B, 0x0002)}},
             {"--list"},
             0,
             {"bus=001 device=002 id=1ad4:0011 kind=APS serial=EMU0001 driver=- access=ok "
              "in-use=no port=1-1 serial-check=ok",
              "bus=001 device=003 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=- access=ok "
              "in-use=no port=1-2 serial-check=ok",
              "bus=001 device=004 id=19db:4fdd kind=GeBE serial=GB2024-0042 driver=- access=ok "
              "in-use=no port=1-3 serial-check=ok",
              "bus=001 device=005 id=2aaf:0001 kind=unknown serial=- driver=- access=ok "
              "in-use=no port=1-4 serial-check=empty"},
             {}},
    ListCase{"OnlyAnotherProductOfTheVendors",
             {{other_product(0x1AD4, 0x0022)}},
             {"-L"},
             1,
             {"bus=001 device=002 id=1ad4:0022 kind=unknown serial=- driver=- access=ok "
              "in-use=no port=1-1 serial-check=empty"},
             {said("no labeler is attached")}},
    ListCase{"NoPermission",
             {{locked(aps_mechanism()), open_to_all(prt_printer())}, true},
             {"--list"},
             0,
             {"bus=001 device=002 id=1ad4:0011 kind=APS serial=EMU0001 driver=- "
              "access=denied in-use=no port=1-1 serial-check=ok",
              "bus=001 device=003 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=- access=ok "
              "in-use=no port=1-2 serial-check=ok"},
             {}},
    ListCase{"ClaimedByAnotherProgram",
             {{busy(prt_printer())}},
             {"--list"},
             0,
             {"bus=001 device=002 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=usbfs "
              "access=ok in-use=yes port=1-1 serial-check=ok"},
             {}},
    ListCase{"DriverBound",
             {{driver_bound(gebe_printer())}},
             {"--list"},
             0,
             {"bus=001 device=002 id=19db:4fdd kind=GeBE serial=GB2024-0042 driver=usblp "
              "access=ok in-use=no port=1-1 serial-check=ok"},
             {}},
    ListCase{"Gone",
             {{gone(prt_printer())}},
             {"--list"},
             0,
             {"bus=001 device=002 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=- "
              "access=gone in-use=no port=1-1 serial-check=ok"},
             {}},
    ListCase{"WinsOverEveryOperation",
             {{aps_mechanism()}},
             {"--reset", "--write", "1d 54", "--label", "--calibrate", "-L"},
             0,
             {"bus=001 device=002 id=1ad4:0011 kind=APS serial=EMU0001 driver=- access=ok "
              "in-use=no port=1-1 serial-check=ok"},
             {}},
    // With identifiers or selectors, --list shows what a run would choose among, and ends as
    // that run's choice would.
    ListCase{"VendorNarrows",
             {{aps_mechanism(), prt_printer()}},
             {"--list", "--vendor", "1ad4"},
             0,
             {"bus=001 device=002 id=1ad4:0011 kind=APS serial=EMU0001 driver=- access=ok "
              "in-use=no port=1-1 serial-check=ok"},
             {}},
    ListCase{"VendorFitsNone",
             {{aps_mechanism()}},
             {"-L", "--vendor", "2aaf", "--label"},
             1,
             {},
             {said("no labeler 2aaf:5562 is attached; attached: 1ad4:0011 at port 1-1 (bus 1, "
                   "device 2, serial EMU0001)")}},
    ListCase{"SerialOnTwoKinds",
             {{with_serial(prt_printer(), "X1"), with_serial(aps_mechanism(), "X1")}},
             {"--list", "--serial", "X1"},
             1,
             {"bus=001 device=002 id=2aaf:5562 kind=PRT serial=X1 driver=- access=ok "
              "in-use=no port=1-1 serial-check=shared",
              "bus=001 device=003 id=1ad4:0011 kind=APS serial=X1 driver=- access=ok "
              "in-use=no port=1-2 serial-check=shared"},
             {said("--serial X1 fits 2 attached labelers, none was opened: 2aaf:5562 at port 1-1 "
                   "(bus 1, device 2, serial X1); 1ad4:0011 at port 1-2 (bus 1, device 3, serial "
                   "X1); choose one with --port")}},
    ListCase{"PortChoosesOne",
             {{with_serial(prt_printer(), "X1"), with_serial(aps_mechanism(), "X1")}},
             {"--list", "--port", "1-2"},
             0,
             {"bus=001 device=003 id=1ad4:0011 kind=APS serial=X1 driver=- access=ok "
              "in-use=no port=1-2 serial-check=shared"},
             {}},
    ListCase{"SerialFitsNone",
             {{aps_mechanism()}},
             {"--list", "--serial", "NOPE"},
             1,
             {},
             {said("no labeler fits --serial NOPE; attached: 1ad4:0011 at port 1-1 (bus 1, "
                   "device 2, serial EMU0001)")}}};

INSTANTIATE_TEST_SUITE_P(Devices, List, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<ListCase>& param) {
                             return param.param.name;
                         });

TEST(List, GivesWayToVersion) {
    Emulator emulator;
    // The index is kept to ask for this device's events after the run.
    const int aps = emulator.add_device(aps_mechanism());
    const ToolRun run = run_tool(emulator, {"--list", "--version"});
    EXPECT_EQ(run.status, 0);
    // The version macro is a string literal and joins its neighbours at compile time, so the whole
    // output is compared, with both line feeds at its end.
    EXPECT_EQ(run.out, "Quolmar labeler tools. Version " QMR_LABELER_VERSION ".\n\n");
    EXPECT_TRUE(emulator.events(aps).empty());
}

TEST(List, IsInTheHelpWithItsPrecedence) {
    Emulator emulator;
    const ToolRun run = run_tool(emulator, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("-L, --list"), std::string::npos) << run.out;
    // This phrase has to stay on one line of the help: a line break inside it would make the
    // search fail.
    EXPECT_NE(run.out.find("wins over every other option but --version"), std::string::npos);
}

}  // namespace
