// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-support as a process against emulated labelers: the archive's members read back
// with libarchive, the serial numbers masked in every member (or kept), and each refusal with
// its one line, leaving no archive behind. umockdev-record describes the emulated labeler for
// real; a recorded run cannot be made under umockdev's preload (umockdev-record --ioctl then
// finds no device node), so the recording is shown through a stand-in umockdev-record that
// writes a given trace and runs the tool under the emulator itself.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "device_states.h"
#include "scratch_directory.h"
#include "support_archive.h"
#include "tool_run.h"

namespace e2e {
namespace {

namespace names = qmr::support;

// One tar entry as libarchive reports it. Mode and owner are kept beside the content because a
// test checks them for each member.
struct ArchiveMember {
    std::string name;  // without the folder
    std::string content;
    mode_t mode = 0;
    // The -1 cannot pass for the owner 0 that the test expects.
    la_int64_t uid = -1;
    la_int64_t gid = -1;
};

// Every member in order; a member outside the folder keeps its whole path, so it shows.
std::vector<ArchiveMember> read_archive(const std::string& path) {
    std::vector<ArchiveMember> members;
    // The deleter frees the handle on both ways out of the function, the early return after a
    // failed open included.
    const std::unique_ptr<struct archive, decltype(&archive_read_free)> archive(archive_read_new(),
                                                                                &archive_read_free);
    // Just gzip and tar are enabled, so a file in another format, or compressed in another way,
    // yields no members and fails the caller's checks.
    archive_read_support_filter_gzip(archive.get());
    archive_read_support_format_tar(archive.get());
    // ADD_FAILURE marks the test as failed but does not stop it; the caller goes on with an empty
    // list.
    if (archive_read_open_filename(archive.get(), path.c_str(), 4096) != ARCHIVE_OK) {
        ADD_FAILURE() << path << ": " << archive_error_string(archive.get());
        return members;
    }
    // The trailing slash is part of the prefix, so a path in a sibling folder whose name merely
    // starts with the same text is not shortened.
    const std::string folder = std::string(names::kFolder) + "/";
    struct archive_entry* entry = nullptr;
    // The loop ends at the first result other than ARCHIVE_OK, whether that is the end of the
    // archive, a warning or an error. A list cut short that way shows where the names are
    // compared. The entry belongs to the reader and is reused for the next header, so its values
    // are copied out here.
    while (archive_read_next_header(archive.get(), &entry) == ARCHIVE_OK) {
        ArchiveMember member;
        member.name = archive_entry_pathname(entry);
        if (member.name.rfind(folder, 0) == 0) {
            member.name.erase(0, folder.size());
        }
        member.mode = archive_entry_mode(entry);
        member.uid = archive_entry_uid(entry);
        member.gid = archive_entry_gid(entry);
        char buffer[4096];
        la_ssize_t got = 0;
        // Zero means the end of the member and a negative value an error; both end the loop.
        // Appending by length keeps NUL bytes in the content.
        while ((got = archive_read_data(archive.get(), buffer, sizeof buffer)) > 0) {
            member.content.append(buffer, static_cast<std::size_t>(got));
        }
        members.push_back(std::move(member));
    }
    return members;
}

// Archive order and repeated names are preserved, so comparing the result with kDescribed or
// kRecorded also catches a member that is moved, doubled or added.
std::vector<std::string> member_names(const std::vector<ArchiveMember>& members) {
    std::vector<std::string> all;
    all.reserve(members.size());
    for (const ArchiveMember& member : members) {
        all.push_back(member.name);
    }
    return all;
}

// Returns the content of the first member with this name. A missing one is a non-fatal failure and
// gives an empty string; where the caller parses that as JSON, the parser throws and the test ends
// there.
std::string member(const std::vector<ArchiveMember>& members, std::string_view name) {
    for (const ArchiveMember& one : members) {
        if (one.name == name) {
            return one.content;
        }
    }
    ADD_FAILURE() << "no member " << name;
    return {};
}

// Two lower-case digits a byte without separators: "P1" becomes "5031". This is the spelling of
// serial_hex in the listing.
std::string hex_of(const std::string& bytes) {
    std::string hex;
    for (const char c : bytes) {
        char two[3];
        // The cast matters for bytes from 0x80 up. Where char is signed, 0xc3 would widen to
        // ffffffc3 and the three-byte buffer would keep "ff" in place of "c3".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

// Works on its own copy and ignores the locale, so hex digits come out the same everywhere: "4b"
// becomes "4B".
std::string upper(std::string text) {
    for (char& c : text) {
        c = g_ascii_toupper(c);
    }
    return text;
}

// The members without a recording, in their order.
const std::vector<std::string> kDescribed = {
    std::string(names::kManifest), std::string(names::kDescription),
    std::string(names::kVersion),  std::string(names::kOsRelease),
    std::string(names::kKernel),   std::string(names::kUdevRules),
    std::string(names::kGroups),   std::string(names::kListing)};

// The three members of a recording stand between the description and the version. The whole vector
// is compared, so this order is part of what the test requires.
const std::vector<std::string> kRecorded = {
    std::string(names::kManifest),  std::string(names::kDescription),
    std::string(names::kIoctl),     std::string(names::kStdout),
    std::string(names::kStderr),    std::string(names::kVersion),
    std::string(names::kOsRelease), std::string(names::kKernel),
    std::string(names::kUdevRules), std::string(names::kGroups),
    std::string(names::kListing)};

// The sanitizer runtime the sanitized builds' tests preload deadlocks in umockdev-record, which
// is not built with it (in gettext's lock, as GLib starts); the real umockdev-record then runs
// without it. A shell function, for the scripts that stand in for umockdev-record.
constexpr const char* kWithoutSanitizer =
    "without_sanitizer() { LD_PRELOAD=$(printf '%s\\n' \"$LD_PRELOAD\" | tr ':' '\\n' | "
    "grep -v 'san\\.so' | paste -sd: -); export LD_PRELOAD; }\n";

// Looks at the preload this test process was started with. "san.so" fits names such as
// libasan.so.8, the same ones that the grep in kWithoutSanitizer drops.
bool sanitized() {
    const char* preload = g_getenv("LD_PRELOAD");
    return preload != nullptr && std::string(preload).find("san.so") != std::string::npos;
}

// Looks the program up in the test's own PATH and gives its full path. The scripts standing in for
// it have the same file name and come first in the PATH of the command, so calling it by bare name
// from them would start the script again. If it is not found, the bare name is returned and the
// failure comes when it is run.
std::string real_umockdev_record() {
    g_autofree gchar* real = g_find_program_in_path("umockdev-record");
    return real != nullptr ? real : "umockdev-record";
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// script is made executable and run; Linux refuses to execute a file still open for writing.
void write_script(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The setting of one test: an emulator with the given labelers, a scratch directory for the
// archive, and the ways to run the command against them. The tests keep it alive after a run, to
// read the archive and to ask the emulator what the labelers received.
struct Shop {
    Emulator emulator;
    std::size_t count = 0;
    qmr::test::ScratchDirectory dir;
    // Kept apart from dir because the refusal tests require dir to be empty afterwards, and the
    // wrapper script would show up there.
    qmr::test::ScratchDirectory tools;  // umockdev-record without the sanitizer, when needed
    // A complete PATH=... entry for env(1), or empty when the real umockdev-record can be called
    // directly.
    std::string path;

    explicit Shop(const std::vector<DeviceSpec>& devices) {
        for (const DeviceSpec& device : devices) {
            // The order of the specs counts: events are read by index from 0, and of two labelers
            // the second is expected at port 1-2 as device 3.
            emulator.add_device(device);
        }
        count = devices.size();
        if (sanitized()) {
            // The exec lets the real program take the shell's place, so its exit status reaches
            // the caller unchanged, and "$@" passes arguments with spaces in one piece.
            write_script(tools.file("umockdev-record"),
                         std::string("#!/bin/sh\n") + kWithoutSanitizer +
                             "without_sanitizer\nexec '" + real_umockdev_record() + "' \"$@\"\n");
            // The wrapper's directory goes in front so that it is found before the real program;
            // the inherited rest keeps other programs reachable.
            const char* inherited = g_getenv("PATH");
            path = "PATH=" + tools.path().string() + ":" + (inherited != nullptr ? inherited : "");
        }
    }
    std::string archive() const { return dir.file("support.tar.gz"); }
    // `environment`: NAME=VALUE set for the command (through env(1)).
    RunResult run(const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {}) const {
        std::vector<std::string> all = environment;
        const bool own_path = std::any_of(all.begin(), all.end(), [](const std::string& entry) {
            return entry.rfind("PATH=", 0) == 0;
        });
        if (!path.empty() && !own_path) {
            all.push_back(path);
        }
        std::vector<std::string> argv;
        // With settings the command line is env NAME=VALUE ... tool args; without any, the tool is
        // started directly. The full path of env does not depend on PATH.
        if (!all.empty()) {
            argv.emplace_back("/usr/bin/env");
            argv.insert(argv.end(), all.begin(), all.end());
        }
        argv.emplace_back(QMR_LABELER_SUPPORT_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return qmr::emu::run_command(emulator, argv);
    }
    RunResult write(std::vector<std::string> args = {},
                    const std::vector<std::string>& environment = {}) const {
        // Put in front because arguments after "--" belong to the recorded run: appended to
        // {"--record", "--", "--head", "5"}, --output would be handed to qmr-labeler and not to
        // the support tool.
        args.insert(args.begin(), {"--output", archive()});
        return run(args, environment);
    }
    // Goes through all the emulated labelers, so a command sent to one that was not chosen is
    // caught as well.
    void expect_nothing_sent() const {
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(trace(emulator.events(static_cast<int>(i))), "") << "device " << i;
        }
    }
};

// Looks for three spellings in each member: the text itself and its hex in lower and in upper
// case, for example PRT2024001 and 50525432303234303031. Hex with spaces or 0x between the bytes
// is not found by this, so tests that expect such spellings check them separately.
void expect_secret_nowhere(const std::vector<ArchiveMember>& members, const std::string& secret) {
    for (const ArchiveMember& one : members) {
        EXPECT_EQ(one.content.find(secret), std::string::npos) << one.name << ":\n" << one.content;
        EXPECT_EQ(one.content.find(hex_of(secret)), std::string::npos) << one.name;
        EXPECT_EQ(one.content.find(upper(hex_of(secret))), std::string::npos) << one.name;
    }
}

// The plain case without a recording: exit status, the whole summary on standard output, then the
// archive member by member. The status is asserted first because the rest reads the archive the
// run leaves.
TEST(Support, DescribesTheChosenLabelerWithItsSerialMasked) {
    const Shop shop({prt_printer("1.0.17", "PRT2024001")});
    const RunResult run = shop.write();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    struct stat info = {};
    // The size printed in the summary is compared with the finished file's, so it has to be taken
    // after the last byte is written.
    ASSERT_EQ(::stat(shop.archive().c_str(), &info), 0);
    EXPECT_EQ(run.out,
              "Labeler: PRT 2aaf:5562 at port 1-1 (bus 1, device 2)\n"
              "Recorded: no run (--record [-- ARGS] records one)\n"
              "Serial numbers: masked\n"
              "Archive: " +
                  shop.archive() + " (" + std::to_string(info.st_size) + " bytes)\n");
    EXPECT_LT(info.st_size, 8 * 1024);
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    EXPECT_EQ(member_names(members), kDescribed);
    for (const ArchiveMember& one : members) {
        // The mode includes the file type, so a directory or a symbolic link would fail here too.
        // Owner and group are 0 whoever runs the command.
        EXPECT_EQ(one.mode, static_cast<mode_t>(S_IFREG | 0644)) << one.name;
        EXPECT_EQ(one.uid, 0) << one.name;
        EXPECT_EQ(one.gid, 0) << one.name;
    }
    const nlohmann::json manifest = nlohmann::json::parse(member(members, names::kManifest));
    EXPECT_EQ(manifest["format"], names::kFormat);
    EXPECT_EQ(manifest["schema"], names::kSchema);
    EXPECT_EQ(manifest["tool_version"], QMR_LABELER_VERSION);
    // Checks the shape of a UTC time such as 2031-05-09T12:34:56Z, not that it is a real date;
    // regex_match has to cover the whole string.
    EXPECT_TRUE(std::regex_match(manifest["created"].get<std::string>(),
                                 std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-9:]{8}Z")));
    EXPECT_EQ(manifest["serials_masked"], true);
    EXPECT_TRUE(manifest["recording"].is_null());
    const nlohmann::json& device = manifest["device"];
    EXPECT_EQ(device["kind"], "PRT");
    EXPECT_EQ(device["vendor_id"], "2aaf");
    EXPECT_EQ(device["product_id"], "5562");
    EXPECT_EQ(device["bus"], 1);
    EXPECT_EQ(device["device"], 2);
    EXPECT_EQ(device["port"], "1-1");
    // Bus 1 and device 2, each padded to three digits.
    EXPECT_EQ(device["node"], "/dev/bus/usb/001/002");
    const std::string sysfs = device["sysfs"].get<std::string>();
    // The length is tested before substr: for a path of fewer than four characters, size() - 4
    // would wrap to a huge number and substr would throw. The last four characters have to be
    // "/1-1", the port's directory.
    EXPECT_TRUE(sysfs.rfind("/sys/devices/", 0) == 0 && sysfs.size() > 4 &&
                sysfs.substr(sysfs.size() - 4) == "/1-1")
        << sysfs;

    const std::string description = member(members, names::kDescription);
    // The description names devices without the /sys mount point, so substr(4) turns
    // /sys/devices/.../1-1 into /devices/.../1-1. Position 0 means that the chosen labeler comes
    // first.
    EXPECT_EQ(description.rfind("P: " + sysfs.substr(4) + "\n", 0), 0U) << description;
    // The mask is as long as the serial: the ten characters of PRT2024001 become nine X and a 1.
    // The \\n is a backslash and an n, the description's way to write the newline at the
    // attribute's end; the real line end follows it.
    EXPECT_NE(description.find("\nA: serial=XXXXXXXXX1\\n\n"), std::string::npos) << description;
    EXPECT_NE(description.find("\nA: idVendor=2aaf\\n\n"), std::string::npos);
    EXPECT_EQ(member(members, names::kVersion), run_tool(shop.emulator, {"--version"}).out);
    const nlohmann::json listing = nlohmann::json::parse(member(members, names::kListing));
    EXPECT_EQ(listing["chosen"]["serial"], "XXXXXXXXX1");
    // The hex field is derived from the mask, not from the serial; otherwise it would give away
    // what the text field hides.
    EXPECT_EQ(listing["chosen"]["serial_hex"], hex_of("XXXXXXXXX1"));
    EXPECT_EQ(listing["devices"][0]["serial"], "XXXXXXXXX1");
    EXPECT_NE(member(members, names::kKernel).find("sysname: Linux\n"), std::string::npos);
    EXPECT_NE(member(members, names::kUdevRules).find("In effect: "), std::string::npos);
    EXPECT_FALSE(member(members, names::kOsRelease).empty());
    EXPECT_FALSE(member(members, names::kGroups).empty());
    expect_secret_nowhere(members, "PRT2024001");
    shop.expect_nothing_sent();
}

// Of two labelers only the chosen one is described; the other's serial is masked in the
// listing too.
TEST(Support, DescribesOnlyTheChosenLabeler) {
    const Shop shop({aps_mechanism(), prt_printer("1.0.17", "PRT2024001")});
    const RunResult run = shop.write({"--serial", "PRT2024001"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(lines(run.out).front(), "Labeler: PRT 2aaf:5562 at port 1-2 (bus 1, device 3)");
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    const std::string description = member(members, names::kDescription);
    std::size_t devices = 0;
    for (const std::string& line : lines(description)) {
        // A device's block in the description starts with a "P: " line, so counting those lines
        // counts devices; a hub or a second labeler would make it more than one.
        devices += line.rfind("P: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(devices, 1U) << description;
    EXPECT_NE(description.find("/1-2\n"), std::string::npos);
    EXPECT_EQ(description.find("1ad4"), std::string::npos);
    const nlohmann::json manifest = nlohmann::json::parse(member(members, names::kManifest));
    EXPECT_EQ(manifest["device"]["port"], "1-2");
    expect_secret_nowhere(members, "PRT2024001");
    shop.expect_nothing_sent();
}

// A serial number and how it has to look once masked. Mask and serial have the same number of
// bytes.
struct SerialCase {
    const char* name;
    std::string serial;
    std::string mask;
    // Includes the line breaks around it, so that it matches a whole line and not a part of one.
    std::string attribute;  // the serial's line in the description
};

class SupportSerial : public testing::TestWithParam<SerialCase> {};

TEST_P(SupportSerial, IsMaskedInTheListingAndTheDescription) {
    const SerialCase& c = GetParam();
    const Shop shop({prt_printer("1.0.17", c.serial)});
    const RunResult run = shop.write();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    const nlohmann::json listing = nlohmann::json::parse(member(members, names::kListing));
    EXPECT_EQ(listing["devices"][0]["serial"], c.mask);
    EXPECT_EQ(listing["devices"][0]["serial_hex"], hex_of(c.mask));
    const std::string description = member(members, names::kDescription);
    EXPECT_NE(description.find(c.attribute), std::string::npos) << description;
    // A serial as short as "P1" may turn up by chance in unrelated text or hex, so its absence
    // cannot be required; the mask comparisons above still cover it.
    if (c.serial.size() >= 4) {
        expect_secret_nowhere(members, c.serial);
        // The description writes attributes escaped, so the serial a"b\c would stand there as
        // a\"b\\c, which a search for the raw bytes misses.
        g_autofree gchar* escaped = g_strescape(c.serial.c_str(), nullptr);
        EXPECT_EQ(description.find(escaped), std::string::npos) << description;
    }
}

// In InvalidUtf8 the serial has five bytes: o, k, 0xff, 0xc3 and the parenthesis. Its mask is
// XXXX1, written in the H: line as 58 four times, 31, and 0A for the attribute's newline.
const SerialCase kSerialCases[] = {
    {"QuoteAndBackslash", "a\"b\\c", "XXXX1", "\nA: serial=XXXX1\\n\n"},
    // Not valid UTF-8: umockdev writes the attribute in hex.
    {"InvalidUtf8", "ok\xff\xc3(", "XXXX1", "\nH: serial=58585858310A\n"},
    {"Short", "P1", "X1", "\nA: serial=X1\\n\n"},
    {"Spaces", "SN 12 34", "XXXXXXX1", "\nA: serial=XXXXXXX1\\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Serials, SupportSerial, testing::ValuesIn(kSerialCases),
                         [](const testing::TestParamInfo<SerialCase>& param) {
                             // The name becomes part of the test's name, so googletest wants it
                             // unique and made of letters, digits and underscores.
                             return param.param.name;
                         });

TEST(Support, KeepSerialsLeavesThemAsTheyAre) {
    const Shop shop({prt_printer("1.0.17", "PRT2024001")});
    const RunResult run = shop.write({"--keep-serials"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("\nSerial numbers: kept\n"), std::string::npos) << run.out;
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    const nlohmann::json manifest = nlohmann::json::parse(member(members, names::kManifest));
    EXPECT_EQ(manifest["serials_masked"], false);
    EXPECT_NE(member(members, names::kDescription).find("\nA: serial=PRT2024001\\n\n"),
              std::string::npos);
    // With the serials kept, the member is byte for byte what the tool prints for the same
    // labeler.
    EXPECT_EQ(member(members, names::kListing), run_tool(shop.emulator, {"--list", "--json"}).out);
}

TEST(Support, HelpSaysWhatNeedsRoot) {
    // Without a labeler attached: the help must not depend on finding one.
    const Shop shop({});
    const RunResult run = shop.run({"--help"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("Root is not needed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("write access to the labeler's device node"), std::string::npos);
    EXPECT_NE(run.out.find("--keep-serials"), std::string::npos);
}

using qmr::test::busy;
using qmr::test::gone;

// A call that has to fail, and why. The default of without_umockdev_record lets the cases that
// don't need it leave it out.
struct RefusalCase {
    const char* name;
    std::vector<DeviceSpec> devices;
    std::vector<std::string> args;
    std::string line;  // the whole of standard error; "{dir}": the scratch directory
    bool without_umockdev_record = false;
};

class SupportRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SupportRefusal, SaysWhyInOneLineAndWritesNothing) {
    const RefusalCase& c = GetParam();
    const Shop shop(c.devices);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        // The scratch directory exists only once the Shop is built, so the table carries a
        // placeholder. The braces are escaped because a bare one starts a repeat count in a
        // regular expression.
        arg = std::regex_replace(arg, std::regex("\\{dir\\}"), shop.dir.path().string());
    }
    // An archive a refusal wrote by mistake goes to the scratch directory too.
    const bool own_output = std::find(args.begin(), args.end(), "--output") != args.end();
    // The scratch directory is empty, so a PATH of just that directory finds no program at all;
    // env and the command itself are not looked up through it in this run.
    const std::vector<std::string> environment =
        c.without_umockdev_record ? std::vector<std::string>{"PATH=" + shop.dir.path().string()}
                                  : std::vector<std::string>{};
    const RunResult run = own_output ? shop.run(args, environment) : shop.write(args, environment);
    const std::string line =
        std::regex_replace(c.line, std::regex("\\{dir\\}"), shop.dir.path().string());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // Compared as a whole, so a second line or a warning ahead of the message fails the case.
    EXPECT_EQ(run.err, "qmr-labeler-support: " + line + "\n");
    // No file at all may be left, which covers a partly written or temporary one beside the
    // archive as well.
    EXPECT_EQ(shop.dir.names(), std::vector<std::string>{});
    shop.expect_nothing_sent();
}

// The devices' state picks the refusal in some cases: busy() for an interface claimed elsewhere,
// gone() for a node that cannot be opened for writing. In RecordedNotUtf8 the count starts after
// "--": --serial is argument 1 and the bad byte argument 2. The last value of
// UmockdevRecordMissing sets without_umockdev_record.
const RefusalCase kRefusalCases[] = {
    {"InUse",
     {busy(prt_printer())},
     {},
     "the labeler PRT 2aaf:5562 at port 1-1 (bus 1, device 2) is in use by another program: its "
     "interface 0 is claimed by another program; end that program first"},
    {"NoLabeler", {}, {}, "no labeler APS or PRT is attached; attached: none"},
    {"NoneWithThatSerial",
     {prt_printer("1.0.17", "P1")},
     {"--serial", "P2"},
     "no labeler fits --serial P2; attached: 2aaf:5562 at port 1-1 (bus 1, device 2, serial P1)"},
    {"RecordWithoutAccess",
     {gone(prt_printer())},
     {"--record", "--", "--label"},
     "the recording needs write access to /dev/bus/usb/001/002 (access: gone), as qmr-labeler "
     "itself does: run it as root or as a member of the group the udev rule grants it to "
     "(plugdev)"},
    {"Calibrate",
     {aps_mechanism()},
     {"--record", "--", "--calibrate"},
     "--calibrate cannot be recorded: its dialogue with the operator cannot be replayed"},
    {"RecordOutput",
     {prt_printer()},
     {"--record", "--", "--list", "--output={dir}/list.txt"},
     "--output cannot be recorded: a replay must not write a file the archive names"},
    // Before anything runs: the manifest could not hold them.
    {"RecordedNotUtf8",
     {prt_printer()},
     {"--keep-serials", "--record", "--", "--serial", "\xff"},
     "argument 2 after -- is not valid UTF-8: the archive records the arguments as text"},
    {"SerialNotUtf8",
     {prt_printer("1.0.17", "ok\xff\xc3(")},
     {"--serial", "ok\xff\xc3("},
     "the value of --serial is not valid UTF-8"},
    {"UmockdevRecordMissing",
     {prt_printer()},
     {},
     "umockdev-record not found: install the package umockdev",
     true},
    {"UnwritableOutput",
     {prt_printer()},
     {"--output", "{dir}/absent/support.tar.gz"},
     "cannot write {dir}/absent/support.tar.gz: the directory {dir}/absent does not exist"},
};

INSTANTIATE_TEST_SUITE_P(Lines, SupportRefusal, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase>& param) {
                             return param.param.name;
                         });

// umockdev-record as the recording sees it: describing goes to the real one; --ioctl records
// how it was called, puts $STANDIN_TRACE where the trace belongs (or nothing) and runs the tool
// (with the sanitizer runtime, if any: the tool is built with it).
constexpr const char* kStandIn = R"sh(
if [ "$1" != --ioctl ]; then
    without_sanitizer
    exec "$REAL_UMOCKDEV_RECORD" "$@"
fi
file=${2#*=}
{
    printf '%s\n' "$@"
    printf 'TMPDIR=%s\n' "$TMPDIR"
    printf 'G_MESSAGES_DEBUG=%s\n' "${G_MESSAGES_DEBUG-(unset)}"
    printf 'stdin=%s\n' "$(readlink /proc/self/fd/0)"
} > "$STANDIN_CALL"
if [ -n "$STANDIN_TRACE" ]; then cat "$STANDIN_TRACE" > "$file"; else rm -f "$file"; fi
shift 3
exec "$@"
)sh";

// Puts the script kStandIn in a directory of its own and prepares the environment that makes the
// command find it. For --ioctl the script takes the trace file's name from what follows "=" in its
// second argument, then drops three arguments (--ioctl, NODE=FILE and --) and runs the rest, which
// is the tool with its arguments.
struct StandIn {
    std::string directory;
    std::vector<std::string> environment;
    // The file in which the script notes its arguments and parts of its environment, one to a
    // line; it exists only after a recording was started.
    std::string call;

    // An empty trace stands for a run that exchanged nothing: STANDIN_TRACE is then empty and the
    // script removes the trace file, so the command finds none. Everything is written under the
    // given directory and goes away with it.
    StandIn(const qmr::test::ScratchDirectory& dir, const std::string& trace) {
        namespace fs = std::filesystem;
        directory = dir.file("bin");
        fs::create_directory(directory);
        // The script has to bear the real program's name, since the command finds it through PATH.
        write_script(directory + "/umockdev-record",
                     std::string("#!/bin/sh\n") + kWithoutSanitizer + kStandIn);
        call = dir.file("call");
        std::string trace_file;
        if (!trace.empty()) {
            trace_file = dir.file("trace");
            std::ofstream(trace_file) << trace;
        }
        const char* path = g_getenv("PATH");
        environment = {"PATH=" + directory + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                       "REAL_UMOCKDEV_RECORD=" + real_umockdev_record(), "STANDIN_CALL=" + call,
                       "STANDIN_TRACE=" + trace_file,
                       // The command sets it for umockdev-record whatever it finds.
                       "TMPDIR=/var/tmp"};
    }
};

// Follows one recording from end to end: how umockdev-record was called, what the archive holds,
// and what the labeler received. The real serial has to reach the tool, which selects the labeler
// by it, while the archive and the summary show the mask.
TEST(SupportRecord, RunsTheToolThroughUmockdevRecordAndMasksTheRun) {
    const Shop shop({prt_printer("1.0.17", "PRT2024001")});
    // The second transfer's data is the ASCII of PRT2024001 in hex, so the trace carries the
    // serial in a form that a search for the text would miss.
    const std::string canned =
        "@DEV /dev/bus/usb/001/002 (usbdevfs)\n"
        "USBDEVFS_REAPURB 0 3 2 0 0 3 3 0 1D4944\n"
        " USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 50525432303234303031\n";
    const StandIn stand_in(shop.dir, canned);
    const RunResult run = shop.write(
        {"--serial", "PRT2024001", "--record", "--", "--write", "1d 49 44"}, stand_in.environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("\nRecorded: qmr-labeler --serial XXXXXXXXX1 --write '1d 49 44', "
                           "exit status 0\n"),
              std::string::npos)
        << run.out;

    const std::vector<std::string> call = lines(qmr::test::contents(stand_in.call));
    // Eight arguments, from --ioctl to "1d 49 44", and three lines for TMPDIR, G_MESSAGES_DEBUG
    // and standard input. Asserted because the checks below index into the list.
    ASSERT_EQ(call.size(), 11U) << qmr::test::contents(stand_in.call);
    EXPECT_EQ(call[0], "--ioctl");
    // The command picks the trace file's name, so just the part up to "=" is compared.
    EXPECT_EQ(call[1].rfind("/dev/bus/usb/001/002=", 0), 0U) << call[1];
    EXPECT_EQ(std::vector<std::string>(call.begin() + 2, call.begin() + 8),
              (std::vector<std::string>{"--", tool_path(), "--serial", "PRT2024001", "--write",
                                        "1d 49 44"}));
    EXPECT_EQ(call[8], "TMPDIR=/tmp");
    EXPECT_EQ(call[9], "G_MESSAGES_DEBUG=(unset)");
    EXPECT_EQ(call[10], "stdin=/dev/null");
    // The trace file was the command's own, and is gone.
    EXPECT_FALSE(std::filesystem::exists(call[1].substr(call[1].find('=') + 1)));

    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    EXPECT_EQ(member_names(members), kRecorded);
    const nlohmann::json manifest = nlohmann::json::parse(member(members, names::kManifest));
    EXPECT_EQ(manifest["recording"]["arguments"],
              (std::vector<std::string>{"--serial", "XXXXXXXXX1", "--write", "1d 49 44"}));
    EXPECT_EQ(manifest["recording"]["exit_status"], 0);
    // Ten bytes are replaced by ten, nine times 58 and a 31, so the rest of the line, with its
    // lengths, stays as recorded.
    EXPECT_EQ(member(members, names::kIoctl),
              "@DEV /dev/bus/usb/001/002 (usbdevfs)\n"
              "USBDEVFS_REAPURB 0 3 2 0 0 3 3 0 1D4944\n"
              " USBDEVFS_REAPURB 0 3 130 0 0 64 10 0 58585858585858585831\n");
    const std::string out = member(members, names::kStdout);
    EXPECT_NE(out.find("\tSerial number: XXXXXXXXX1\n"), std::string::npos) << out;
    // The tool prints the answer byte by byte with 0x before each, a third spelling of the serial
    // that has to be masked as well.
    EXPECT_NE(out.find("\tAnswer: < 0x58 0x58 0x58 0x58 0x58 0x58 0x58 0x58 0x58 0x31 >"),
              std::string::npos)
        << out;
    expect_secret_nowhere(members, "PRT2024001");
    // The tool really ran on the labeler: its identity query and then the command, both 1D 49 44.
    const std::vector<Bytes> sent = bulk_out(shop.emulator.events(0));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0x1d, 0x49, 0x44}), 2)
        << trace(shop.emulator.events(0));
}

// A run that fails is recorded with its status; a run that exchanged nothing leaves an empty
// trace.
TEST(SupportRecord, KeepsTheStatusAndAnEmptyTrace) {
    const Shop shop({prt_printer("1.0.17", "PRT2024001")});
    const StandIn stand_in(shop.dir, "");
    const RunResult run = shop.write({"--record", "--", "--head", "5"}, stand_in.environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The expected status comes from running the tool directly. If that were 0 the test would show
    // nothing about failures, hence the assertion.
    const ToolRun direct = run_tool(shop.emulator, {"--head", "5"});
    ASSERT_NE(direct.status, 0);
    EXPECT_NE(run.out.find("\nRecorded: qmr-labeler --head 5, exit status " +
                           std::to_string(direct.status) + "\n"),
              std::string::npos)
        << run.out;
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    EXPECT_EQ(member(members, names::kIoctl), "");
    const nlohmann::json manifest = nlohmann::json::parse(member(members, names::kManifest));
    EXPECT_EQ(manifest["recording"]["exit_status"], direct.status);
    EXPECT_EQ(manifest["recording"]["arguments"], (std::vector<std::string>{"--head", "5"}));
    const RunResult raw = qmr::emu::run_command(shop.emulator, {tool_path(), "--head", "5"});
    // Without any output the two comparisons below would pass on empty strings.
    EXPECT_FALSE(raw.out.empty() && raw.err.empty());
    EXPECT_EQ(member(members, names::kStdout), raw.out);
    EXPECT_EQ(member(members, names::kStderr), raw.err);
}

// The port layer's debug trace writes the serial number's bytes as "50 52 54 ...", which no
// mask reads, and a replay would not print it again: the recorded run goes without it.
TEST(SupportRecord, TheRecordedRunHasNoDebugTrace) {
    const Shop shop({prt_printer("1.0.17", "PRT2024001")});
    const StandIn stand_in(shop.dir, "");
    std::vector<std::string> environment = stand_in.environment;
    // The script prints "(unset)" only when the variable is absent, not when it is empty, so the
    // command has to remove it rather than clear it.
    environment.emplace_back("G_MESSAGES_DEBUG=all");
    // --record without "--" records the tool run without arguments, which the direct run below
    // repeats.
    const RunResult run = shop.write({"--record"}, environment);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> call = lines(qmr::test::contents(stand_in.call));
    EXPECT_NE(std::find(call.begin(), call.end(), "G_MESSAGES_DEBUG=(unset)"), call.end())
        << qmr::test::contents(stand_in.call);
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    const RunResult raw = qmr::emu::run_command(shop.emulator, {tool_path()});
    EXPECT_EQ(member(members, names::kStderr), raw.err);
    for (const ArchiveMember& one : members) {
        // The bytes of PRT2024001 separated by spaces, which expect_secret_nowhere does not look
        // for.
        EXPECT_EQ(one.content.find("50 52 54 32 30 32 34 30 30 31"), std::string::npos)
            << one.name << ":\n"
            << one.content;
    }
    expect_secret_nowhere(members, "PRT2024001");
}

// A rule file of the administrator's in /etc/udev/rules.d, in a mount namespace of its own
// (unshare -rm: a user namespace maps the user to root there).
bool private_mounts() {
    const gchar* argv[] = {"unshare", "-rm", "true", nullptr};
    gint status = -1;
    // The directory is tested first because a bind mount needs an existing target. g_spawn_sync
    // fails when unshare is not installed, and a refused namespace gives a non-zero exit status;
    // either way the result is false and the test is skipped.
    return g_file_test("/etc/udev/rules.d", G_FILE_TEST_IS_DIR) &&
           g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// Takes the directory to show as /etc/udev/rules.d and then the command to run. After sh -c '...'
// the first word becomes $0, here the directory, and the rest "$@", the command. The mount is seen
// only inside the new namespace and ends with it, so the system's own rules are not changed.
constexpr const char* kRulesWrapper = R"sh(#!/bin/sh
rules=$1
shift
exec unshare -rm sh -c 'mount --bind "$0" /etc/udev/rules.d && exec "$@"' "$rules" "$@"
)sh";

// Names the serial of the emulated labeler, so the rule file is one more place where it could
// show.
constexpr const char* kRule = "SUBSYSTEM==\"usb\", ATTRS{serial}==\"PRT2024001\", MODE=\"0660\"\n";

struct RulesCase {
    const char* name;
    std::vector<std::string> args;
    std::string rule;  // the rule as the member shows it
};

class SupportUdevRules : public testing::TestWithParam<RulesCase> {};

TEST_P(SupportUdevRules, ShowTheRuleFileInEffectMaskedAsTheRest) {
    if (!private_mounts()) {
        GTEST_SKIP() << "no mount namespace of our own (unshare -rm) or no /etc/udev/rules.d";
    }
    const Shop shop({prt_printer("1.0.17", "PRT2024001")});
    // The bind mount hides the system's rule files, so the one written here is the only file in
    // that directory for the command, whatever the machine has installed.
    const qmr::test::ScratchDirectory rules;
    std::ofstream(rules.file("70-qmr-labeler.rules")) << kRule;
    const std::string wrapper = shop.dir.file("with-rules");
    write_script(wrapper, kRulesWrapper);
    // Built by hand instead of through Shop::run, since the wrapper has to come before env and the
    // command: wrapper, rules directory, env, perhaps PATH=..., tool, arguments. With no setting,
    // env simply runs the tool.
    std::vector<std::string> argv{wrapper, rules.path().string(), "/usr/bin/env"};
    if (!shop.path.empty()) {
        argv.push_back(shop.path);
    }
    argv.insert(argv.end(), {QMR_LABELER_SUPPORT_PATH, "--output", shop.archive()});
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult run = qmr::emu::run_command(shop.emulator, argv);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<ArchiveMember> members = read_archive(shop.archive());
    const std::string report = member(members, names::kUdevRules);
    EXPECT_NE(report.find("In effect: /etc/udev/rules.d/70-qmr-labeler.rules\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Content of /etc/udev/rules.d/70-qmr-labeler.rules:\n" + GetParam().rule),
              std::string::npos)
        << report;
}

// The same rule in both cases: masked, its ten-character serial becomes nine X and a 1 and the
// rest of the line stays; with --keep-serials it is shown word for word.
const RulesCase kRulesCases[] = {
    {"Masked", {}, "SUBSYSTEM==\"usb\", ATTRS{serial}==\"XXXXXXXXX1\", MODE=\"0660\"\n"},
    {"Kept", {"--keep-serials"}, kRule},
};

INSTANTIATE_TEST_SUITE_P(Members, SupportUdevRules, testing::ValuesIn(kRulesCases),
                         [](const testing::TestParamInfo<RulesCase>& param) {
                             return param.param.name;
                         });

}  // namespace
}  // namespace e2e
