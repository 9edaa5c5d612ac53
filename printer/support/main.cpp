// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-support: the labeler qmr-labeler chooses, described for the developers in one
// archive, optionally with one recorded run of the tool on it.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "child_run.h"
#include "environment.h"
#include "listing_choice.h"
#include "manifest.h"
#include "program_paths.h"
#include "serial_mask.h"
#include "support_archive.h"
#include "support_options.h"
#include "system_files.h"

namespace {

using support::ChildRun;
using support::file_text;
using support::real_path;

// umockdev's socket path lies under TMPDIR and must stay under 108 bytes: with a longer one
// umockdev-record records nothing and says nothing.
const std::map<std::string, std::string> kRecorderEnvironment{{"TMPDIR", "/tmp"}};
// The port layer's debug trace (G_MESSAGES_DEBUG=prn_aps) writes the bytes of every transfer,
// the serial number's among them, in a form the masking does not read, and a replay's standard
// error would differ from the recorded one: the recorded run goes without it.
const std::vector<std::string> kRecordedRunRemoved{"G_MESSAGES_DEBUG"};

// Runs the labeler tool for its version and its listing, has umockdev-record describe the chosen
// device and, on request, record one run of the tool, then writes it all as the members of one
// archive. main parses the arguments and run takes the steps in order, leaving through fail at the
// first one that cannot be done. The raw texts are gathered before the mask table is built,
// because the listing, the description and the recorded output each contribute serial numbers to
// it. Only after that are the members put together, so one table serves them all.
int fail(const std::string& message) {
    std::fprintf(stderr, "qmr-labeler-support: %s\n", message.c_str());
    return 1;
}

// Keeps a child's long error output to the command's one line. Without a '\n' the search gives
// npos and the whole text is returned.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The file umockdev-record writes the trace into, removed on every path.
class TraceFile {
  public:
    // Creates the file at once, which reserves its name, and closes the descriptor because
    // umockdev-record gets the path and not the descriptor. On failure path_ stays empty, and the
    // caller must test for that before using it.
    TraceFile() {
        g_autofree gchar* name = nullptr;
        const int fd = g_file_open_tmp("qmr-labeler-support-XXXXXX.ioctl", &name, nullptr);
        if (fd >= 0) {
            ::close(fd);
            path_ = name;
        }
    }
    ~TraceFile() {
        if (!path_.empty()) {
            (void)g_unlink(path_.c_str());
        }
    }
    // A copy would hold the same path, and the first of the two destroyed would remove the file
    // the other still names.
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// For display alone: the child is started from the argument vector, not from this text.
// {"--title=A B", "x"} becomes '--title=A B' x, the first quoted for its space and the second left
// as it is.
std::string quoted_arguments(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        // An empty argument counts as not plain, since unquoted it would vanish from the printed
        // line; it shows as ''.
        const bool plain =
            !argument.empty() && argument.find_first_of(" \t\n'\"\\$`") == std::string::npos;
        g_autofree gchar* quoted = g_shell_quote(argument.c_str());
        text += (text.empty() ? "" : " ") + (plain ? argument : std::string(quoted));
    }
    return text;
}

// The port part is left out when there is none: with port "1-2" on bus 1 the line ends in "at port
// 1-2 (bus 1, device 5)", otherwise in "(bus 1, device 5)".
std::string labeler_line(const support::ChosenLabeler& labeler) {
    return labeler.kind + " " + labeler.vendor_id + ":" + labeler.product_id +
           (labeler.port ? " at port " + *labeler.port : "") + " (bus " +
           std::to_string(labeler.bus) + ", device " + std::to_string(labeler.device) + ")";
}

// Holds the trace as text because the temporary file it came from is gone once the recording block
// ends.
struct Recording {
    ChildRun run;
    std::string trace;
};

int run(const support::SupportOptions& options) {
    // Taken once, so that the manifest, the default file name and the archive writer all get the
    // same moment.
    const std::time_t created = std::time(nullptr);
    const std::optional<std::string> tool = support::labeler_tool_path();
    if (!tool) {
        return fail("qmr-labeler not found: install the package qmr-labeler");
    }
    const std::optional<std::string> recorder = support::umockdev_record_path();
    if (!recorder) {
        return fail("umockdev-record not found: install the package umockdev");
    }
    const ChildRun version = support::run_child({*tool, "--version"});
    if (!version.started) {
        return fail("cannot run " + *tool + ": " + version.error);
    }
    // The same selectors go to the listing and to the recorded run, so that both are asked for the
    // same labeler.
    std::vector<std::string> list_argv{*tool, "--list", "--json"};
    list_argv.insert(list_argv.end(), options.selectors.begin(), options.selectors.end());
    const ChildRun list = support::run_child(list_argv);
    // The output is read whatever the exit status was: a listing without a chosen labeler brings
    // its own message in why_none. The tool's standard error is quoted only when the output is no
    // listing at all.
    const support::ListingResult read = support::read_listing(list.out);
    if (!read.listing) {
        return fail(read.error + (list.err.empty() ? "" : ": " + first_line(list.err)));
    }
    const support::Listing& listing = *read.listing;
    if (!listing.chosen) {
        return fail(listing.why_none);
    }
    const support::ChosenLabeler& labeler = *listing.chosen;
    const std::string node = support::node_path(labeler.bus, labeler.device);
    if (labeler.in_use) {
        return fail("the labeler " + labeler_line(labeler) +
                    " is in use by another program: its interface 0 is claimed by another "
                    "program; end that program first");
    }
    // Access matters only for a recording; without one, a labeler whose access is "denied" is
    // still described.
    if (options.record && labeler.access != "ok") {
        return fail("the recording needs write access to " + node + " (access: " + labeler.access +
                    "), as qmr-labeler itself does: run it as root or as a member of the group "
                    "the udev rule grants it to (plugdev)");
    }
    // The port path is the device's name under /sys/bus/usb/devices, so nothing below can work
    // without it.
    if (!labeler.port) {
        return fail("the labeler " + labeler_line(labeler) +
                    " has no USB port path, so its sysfs device is unknown");
    }
    const std::string devices = "/sys/bus/usb/devices/";
    // The entries there are symbolic links into the device tree; the resolved path is what
    // umockdev-record gets and what the manifest states.
    const std::optional<std::string> sysfs = real_path(devices + *labeler.port);
    if (!sysfs) {
        return fail("the labeler's sysfs device " + devices + *labeler.port + " is not there");
    }
    std::vector<std::string> describe{*recorder, *sysfs};
    // Configuration 1, interface 0: for port "1-2" this is "1-2:1.0". When it is not there the
    // device is described without it.
    if (const std::optional<std::string> interface = real_path(devices + *labeler.port + ":1.0")) {
        describe.push_back(*interface);
    }
    const ChildRun description = support::run_child(describe, kRecorderEnvironment);
    if (!description.started || description.exit_status != 0) {
        // A child that never started has no standard error to quote, so the reason then comes from
        // the run itself.
        return fail("umockdev-record could not describe the labeler: " +
                    (description.started ? first_line(description.err) : description.error));
    }

    // Declared outside the recording block because the masking below takes it in either case.
    // These are still the raw arguments; only their masked copy goes into the manifest and the
    // summary.
    std::vector<std::string> recorded_arguments = options.selectors;
    std::optional<Recording> recording;
    if (options.record) {
        recorded_arguments.insert(recorded_arguments.end(), options.record_arguments.begin(),
                                  options.record_arguments.end());
        // Must outlive both the child run and the reading of the trace: its destructor at the end
        // of this block removes the file.
        const TraceFile trace;
        if (trace.path().empty()) {
            return fail("cannot make a temporary file for the trace");
        }
        // The "--" ends the recorder's own options, so that the tool's options after it are not
        // read as the recorder's.
        std::vector<std::string> argv{*recorder, "--ioctl", node + "=" + trace.path(), "--", *tool};
        argv.insert(argv.end(), recorded_arguments.begin(), recorded_arguments.end());
        // A nonzero exit status is no failure here: a run that went wrong is kept too, and its
        // status goes into the manifest.
        Recording made{support::run_child(argv, kRecorderEnvironment, kRecordedRunRemoved), {}};
        if (!made.run.started) {
            return fail("cannot run " + *recorder + ": " + made.run.error);
        }
        made.trace = file_text(trace.path()).value_or("");
        // Its own failure ends umockdev-record with a signal and a GLib error of its name.
        if (made.trace.empty() && made.run.err.find("(umockdev-record:") != std::string::npos) {
            // The message starts at the marker, not at the beginning of the error output, since
            // the tool's own lines may stand before it.
            return fail("umockdev-record could not record the run: " +
                        first_line(made.run.err.substr(made.run.err.find("(umockdev-record:"))));
        }
        recording = std::move(made);
    }

    // The listing gives the serials of all listed devices, not just the chosen one's. Empty and
    // repeated entries do no harm, as MaskTable::of drops them.
    std::vector<std::string> secrets = listing.serials;
    const std::vector<std::string> described = support::description_serials(description.out);
    secrets.insert(secrets.end(), described.begin(), described.end());
    if (recording) {
        const std::vector<std::string> printed = support::printed_serials(recording->run.out);
        secrets.insert(secrets.end(), printed.begin(), printed.end());
    }
    // An empty table makes the mask functions below hand back their input as it is, so keeping the
    // serials needs no second path for the members.
    std::optional<support::MaskTable> table = support::MaskTable();
    if (!options.keep_serials) {
        table = support::MaskTable::of(secrets);
        if (!table) {
            return fail("cannot mask the serial numbers: too many of one length");
        }
    }

    namespace names = qmr::support;
    const support::DeviceFacts device{labeler.kind,
                                      labeler.vendor_id,
                                      labeler.product_id,
                                      labeler.bus,
                                      labeler.device,
                                      labeler.port,
                                      node,
                                      *sysfs};
    const std::vector<std::string> masked_arguments =
        support::mask_arguments(*table, recorded_arguments);
    std::optional<support::RecordingFacts> recording_facts;
    if (recording) {
        recording_facts = support::RecordingFacts{masked_arguments, recording->run.exit_status};
    }
    const std::string tool_version = support::version_number(version.out);
    // The arguments are checked for UTF-8 before anything runs; whatever else a text holds that
    // JSON cannot, the command ends with its one line.
    std::string manifest_text;
    // With the serials kept, the tool's own bytes are stored. Otherwise the document is parsed,
    // masked and written anew with an indent of 2; ordered_json keeps its keys in their order.
    std::string listing_text = list.out;
    try {
        manifest_text =
            support::manifest(tool_version, created, !options.keep_serials, device, recording_facts)
                .dump(2) +
            "\n";
        if (!options.keep_serials) {
            listing_text =
                support::mask_listing(*table, nlohmann::ordered_json::parse(listing.document))
                    .dump(2) +
                "\n";
        }
    } catch (const nlohmann::json::exception& error) {
        return fail(std::string("cannot write the archive's JSON members: ") + error.what());
    }
    std::vector<support::Member> members{
        {std::string(names::kManifest), manifest_text},
        {std::string(names::kDescription), support::mask_description(*table, description.out)},
    };
    // Without a recording these three members are absent from the archive, not present and empty.
    if (recording) {
        members.push_back(
            {std::string(names::kIoctl), support::mask_ioctl_trace(*table, recording->trace)});
        members.push_back(
            {std::string(names::kStdout), support::mask_text(*table, recording->run.out)});
        members.push_back(
            {std::string(names::kStderr), support::mask_text(*table, recording->run.err)});
    }
    members.push_back({std::string(names::kVersion), version.out});
    members.push_back({std::string(names::kOsRelease), support::os_release_text()});
    members.push_back({std::string(names::kKernel), support::kernel_text()});
    // The rule file in effect is the administrator's, and may name a labeler by its serial.
    members.push_back(
        {std::string(names::kUdevRules), support::mask_text(*table, support::udev_rules_text())});
    members.push_back({std::string(names::kGroups), support::group_names_text()});
    members.push_back({std::string(names::kListing), listing_text});

    const std::string output =
        options.output.empty() ? support::default_archive_name(created) : options.output;
    // The returned text is the reason for a failure; no value means the archive was written.
    if (const std::optional<std::string> why = support::write_archive(output, members, created)) {
        return fail(*why);
    }
    GStatBuf written = {};
    // A failed g_stat shows as -1 bytes and does not fail the command, because the archive is
    // already written by then.
    const long long size = g_stat(output.c_str(), &written) == 0 ? written.st_size : -1;

    std::printf("Labeler: %s\n", labeler_line(labeler).c_str());
    if (recording) {
        // Built from the masked arguments, so the terminal shows the same text as the manifest.
        const std::string shown = quoted_arguments(masked_arguments);
        std::printf("Recorded: qmr-labeler%s%s, exit status %d\n", shown.empty() ? "" : " ",
                    shown.c_str(), recording->run.exit_status);
    } else {
        std::printf("Recorded: no run (--record [-- ARGS] records one)\n");
    }
    std::printf("Serial numbers: %s\n", options.keep_serials ? "kept" : "masked");
    std::printf("Archive: %s (%lld bytes)\n", output.c_str(), size);
    return 0;
}

}  // namespace

// Leaves the program's name out of the arguments. A parse error ends with status 1 through fail,
// as the errors inside run do.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const support::ParsedOptions parsed = support::parse_support_options(arguments);
    if (!parsed.options) {
        return fail(parsed.error);
    }
    return run(*parsed.options);
}
