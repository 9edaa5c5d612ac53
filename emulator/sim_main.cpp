// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-sim: runs a command against emulated labelers, for dry runs and debugging.
#include <glib.h>
#include <glib/gstdio.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulation_check.h"
#include "labeler_emulator.h"
#include "process_runner.h"
#include "replay_run.h"

namespace {

struct Options {
    gboolean aps = FALSE;
    gboolean prt = FALSE;
    gboolean gebe = FALSE;
    gboolean none = FALSE;
    gboolean trace = FALSE;
    gchar* firmware = nullptr;
    gchar* replay = nullptr;
    gchar** labelers = nullptr;
    gchar** command = nullptr;

    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() {
        g_free(firmware);
        g_free(replay);
        g_strfreev(labelers);
        g_strfreev(command);
    }
};

constexpr int kUsage = 2;
constexpr int kRefused = qmr::emu::kReplayRefused;

bool parse(int& argc, char**& argv, Options& o) {
    GOptionEntry entries[] = {
        {"aps", 0, 0, G_OPTION_ARG_NONE, &o.aps, "Emulate the APS mechanism 1ad4:0011", nullptr},
        {"prt", 0, 0, G_OPTION_ARG_NONE, &o.prt, "Emulate the PRT printer 2aaf:5562", nullptr},
        {"gebe", 0, 0, G_OPTION_ARG_NONE, &o.gebe,
         "Emulate the GeBE printer 19db:4fdd (name it with --vendor 19db --device 4fdd)", nullptr},
        {"none", 0, 0, G_OPTION_ARG_NONE, &o.none, "Emulate an empty bus", nullptr},
        {"firmware", 0, 0, G_OPTION_ARG_STRING, &o.firmware, "Firmware version the devices report",
         "X"},
        {"labeler", 0, 0, G_OPTION_ARG_STRING_ARRAY, &o.labelers,
         "Emulate one more labeler (aps, prt or gebe), optionally with serial=TEXT, "
         "firmware=X, locked (a node only root may open), busy (claimed by another program), "
         "driver=NAME (a kernel driver bound to it, such as usblp; a-z, 0-9 and _), and for "
         "prt width=56|80 (the head width it holds at the start) and state=PATH (a file "
         "keeping that width across runs, read first if it exists, written at the end); "
         "repeatable",
         "KIND[,serial=TEXT][,firmware=X][,locked][,busy][,driver=NAME][,width=56|80][,state="
         "PATH]"},
        {"trace", 0, 0, G_OPTION_ARG_NONE, &o.trace,
         "Print what each device saw to stderr when the command ends", nullptr},
        {"replay", 0, 0, G_OPTION_ARG_FILENAME, &o.replay,
         "Emulate the labeler a support archive of qmr-labeler-support recorded, answering from "
         "its recording; without a command, replay the recorded run of qmr-labeler and compare",
         "ARCHIVE"},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &o.command, nullptr, nullptr},
        {}};
    GOptionContext* context =
        g_option_context_new("-- COMMAND [ARGS...] | --replay ARCHIVE [-- COMMAND [ARGS...]]");
    g_option_context_set_summary(context,
                                 "Runs COMMAND with emulated USB labelers on a mocked bus.");
    g_option_context_add_main_entries(context, entries, nullptr);
    // Options after the command belong to the command.
    g_option_context_set_strict_posix(context, TRUE);
    GError* error = nullptr;
    bool ok = g_option_context_parse(context, &argc, &argv, &error);
    if (!ok) {
        std::fprintf(stderr, "qmr-labeler-sim: %s\n", error->message);
        g_error_free(error);
    } else if (o.replay != nullptr) {
        if (o.aps || o.prt || o.gebe || o.none || o.labelers != nullptr || o.firmware != nullptr ||
            o.trace) {
            std::fprintf(stderr, "qmr-labeler-sim: --replay emulates the recorded labeler alone\n");
            ok = false;
        }
    } else if (o.command == nullptr || o.command[0] == nullptr) {
        std::fprintf(stderr, "qmr-labeler-sim: no command given\n");
        ok = false;
    } else if (o.none == (o.aps || o.prt || o.gebe || o.labelers != nullptr)) {
        std::fprintf(
            stderr,
            "qmr-labeler-sim: choose --aps, --prt, --gebe, --labeler (any of them), or --none\n");
        ok = false;
    }
    if (!ok) {
        gchar* help = g_option_context_get_help(context, TRUE, nullptr);
        std::fputs(help, stderr);
        g_free(help);
    }
    g_option_context_free(context);
    return ok;
}

// A labeler of --labeler, with what the run keeps of it beyond its events.
struct Labeler {
    qmr::emu::DeviceSpec spec;
    std::string name;
    // PRT with width= or state=: the width code the printer holds, kept up to date by it.
    std::shared_ptr<std::atomic<std::uint8_t>> held_width;
    std::string state_path;  // empty: the width is forgotten after the run
};

// What the trace tells of a device once the command has ended, beside its events.
struct Traced {
    std::string name;
    std::string kernel_driver;  // empty: none was bound at the start
    std::shared_ptr<std::atomic<std::uint8_t>> held_width;
};

// The serial number is both the USB string and, on the PRT printer, its answer to GS I D.
void set_serial(qmr::emu::DeviceSpec& spec, const std::string& serial) {
    const qmr::emu::Bytes serial_query{0x1D, 0x49, 0x44};
    for (auto& reply : spec.replies) {
        if (reply.command == serial_query) {
            reply.pieces = {qmr::emu::Piece{qmr::emu::Bytes(serial.begin(), serial.end())}};
        }
    }
    spec.serial = serial;
}

// A kernel module's name, as sysfs shows a driver. usbfs is left out: it is what a program's
// claim shows, and libusb reads it as no kernel driver at all ("busy" emulates that claim).
std::optional<std::string> driver_refusal(const std::string& name) {
    constexpr std::size_t kLongest = 255;  // the room usbdevfs has for a driver's name
    if (name.empty() || name.size() > kLongest) {
        return "a driver name has 1 to 255 characters";
    }
    for (const char c : name) {
        if (!g_ascii_islower(c) && !g_ascii_isdigit(c) && c != '_') {
            return "a driver name is made of a-z, 0-9 and _";
        }
    }
    if (name == "usbfs") {
        return "usbfs is a program's claim, not a kernel driver (use busy)";
    }
    return std::nullopt;
}

// The PRT printer's width codes: 0 holds 56 mm, 1 holds 80 mm.
std::optional<std::uint8_t> width_code(const std::string& millimetres) {
    if (millimetres == "56") {
        return 0;
    }
    if (millimetres == "80") {
        return 1;
    }
    return std::nullopt;
}

std::string width_line(std::uint8_t code) {
    return code == 0 ? "width=56\n" : "width=80\n";
}

// The width code a state file keeps, nothing if there is no file yet, or why it cannot be
// used. The file is one line, "width=56" or "width=80".
std::optional<std::uint8_t> read_state(const std::string& path, std::string& why) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
            why = std::string("cannot read state file ") + path + ": " + error->message;
        }
        g_error_free(error);
        return std::nullopt;
    }
    const std::string text(contents, length);
    g_free(contents);
    for (const std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}}) {
        if (text == width_line(code)) {
            return code;
        }
    }
    why = "state file " + path + " does not hold one line width=56 or width=80";
    return std::nullopt;
}

// The rename at the end needs the file's directory writable; a run that could not keep the
// width is refused before the command changes it.
std::optional<std::string> state_directory_refusal(const std::string& path) {
    gchar* directory = g_path_get_dirname(path.c_str());
    std::optional<std::string> refusal;
    if (g_access(directory, W_OK | X_OK) != 0) {
        refusal = std::string("cannot write state file ") + path + ": " + g_strerror(errno);
    }
    g_free(directory);
    return refusal;
}

// Written whole under a temporary name in the same directory and renamed over the file, so
// a run that stops half way leaves the last width rather than a broken file.
std::optional<std::string> write_state(const std::string& path, std::uint8_t code) {
    if (code > 1) {
        return "the PRT printer holds width code " + std::to_string(code) + ", which state file " +
               path + " cannot keep; it was left as it was";
    }
    const std::string text = width_line(code);
    GError* error = nullptr;
    if (!g_file_set_contents_full(path.c_str(), text.c_str(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0666, &error)) {
        std::string why = std::string("cannot write state file ") + path + ": " + error->message;
        g_error_free(error);
        return why;
    }
    return std::nullopt;
}

// A labeler from its --labeler description; `why` says what is wrong when there is none.
std::optional<Labeler> labeler_from(const std::string& description, std::string& why) {
    const std::string unreadable = "cannot read --labeler " + description + ": ";
    gchar** fields = g_strsplit(description.c_str(), ",", -1);
    const std::string kind = fields[0] != nullptr ? fields[0] : "";
    std::optional<std::string> serial;
    std::optional<std::string> firmware;
    std::optional<std::string> driver;
    std::optional<std::string> width;
    std::optional<std::string> state;
    bool locked = false;
    bool busy = false;
    for (gchar** field = fields[0] != nullptr ? fields + 1 : fields; *field != nullptr; ++field) {
        const std::string text = *field;
        if (text.starts_with("serial=")) {
            serial = text.substr(7);
        } else if (text.starts_with("firmware=")) {
            firmware = text.substr(9);
        } else if (text.starts_with("driver=")) {
            driver = text.substr(7);
        } else if (text.starts_with("width=")) {
            width = text.substr(6);
        } else if (text.starts_with("state=")) {
            state = text.substr(6);
        } else if (text == "locked") {
            locked = true;
        } else if (text == "busy") {
            busy = true;
        } else if (why.empty()) {
            why = unreadable;
            why += "no property " + text;
        }
    }
    g_strfreev(fields);
    if (!why.empty()) {
        return std::nullopt;
    }
    if (kind != "prt" && (width || state)) {
        why = unreadable + "width= and state= are for prt only";
        return std::nullopt;
    }
    std::optional<std::uint8_t> code;
    if (width) {
        code = width_code(*width);
        if (!code) {
            why = unreadable + "width is 56 or 80";
            return std::nullopt;
        }
    }
    if (driver) {
        if (auto refusal = driver_refusal(*driver)) {
            why = unreadable + *refusal;
            return std::nullopt;
        }
    }
    if (state) {
        if (state->empty()) {
            why = unreadable + "state= needs a file";
            return std::nullopt;
        }
        if (auto refusal = state_directory_refusal(*state)) {
            why = *refusal;
            return std::nullopt;
        }
        // A width the file kept from an earlier run wins over the description's.
        if (const auto kept = read_state(*state, why)) {
            code = kept;
        } else if (!why.empty()) {
            return std::nullopt;
        }
    }
    Labeler labeler;
    if (kind == "aps") {
        labeler.spec = qmr::emu::calibrating_aps(firmware.value_or("1.36"));
        labeler.name = "APS mechanism 1ad4:0011";
    } else if (kind == "prt") {
        qmr::emu::PrtSettingMode mode;
        if (code) {
            mode.width = *code;
        }
        if (width || state) {
            labeler.held_width = std::make_shared<std::atomic<std::uint8_t>>(mode.width);
            labeler.state_path = state.value_or("");
        }
        labeler.spec =
            qmr::emu::prt_with_setting_mode(firmware.value_or("1.0.17"), mode, labeler.held_width);
        labeler.name = "PRT printer 2aaf:5562";
    } else if (kind == "gebe") {
        labeler.spec = qmr::emu::gebe_printer();
        labeler.name = "GeBE printer 19db:4fdd";
    } else {
        why = unreadable + "the kind is aps, prt or gebe";
        return std::nullopt;
    }
    if (serial) {
        set_serial(labeler.spec, *serial);
    }
    labeler.spec.node_mode = locked ? 0400 : 0;  // root alone, and only for reading
    labeler.spec.claim_busy = busy;
    if (driver) {
        labeler.spec.kernel_driver_bound = true;
        labeler.spec.kernel_driver = *driver;
    }
    labeler.name += " serial " + labeler.spec.serial;
    return labeler;
}

// Each device's events, then what it was left with: whether its kernel driver is still bound
// (a detach shows among the events, but a later attach may have undone it) and the width a
// PRT printer holds.
void print_trace(const qmr::emu::Emulator& emulator, const std::vector<Traced>& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Traced& device = devices[i];
        const int index = static_cast<int>(i);
        std::fprintf(stderr, "--- %s\n", device.name.c_str());
        for (const auto& event : emulator.events(index)) {
            std::fprintf(stderr, "%s\n", qmr::emu::format_event(event).c_str());
        }
        if (!device.kernel_driver.empty()) {
            const bool bound = emulator.bound_driver(index) == device.kernel_driver;
            std::fprintf(stderr, "at the end: kernel driver %s %s if 0\n",
                         device.kernel_driver.c_str(), bound ? "bound to" : "detached from");
        }
        if (device.held_width) {
            const std::uint8_t code = device.held_width->load();
            if (code <= 1) {
                std::fprintf(stderr, "at the end: head width %s mm\n", code == 0 ? "56" : "80");
            } else {
                std::fprintf(stderr, "at the end: head width code %u\n", code);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        return kUsage;
    }
    if (o.replay != nullptr) {
        std::vector<std::string> command;
        for (gchar** arg = o.command; arg != nullptr && *arg != nullptr; ++arg) {
            command.emplace_back(*arg);
        }
        return qmr::emu::replay_archive(o.replay, command);
    }
    qmr::emu::Emulator emulator;
    std::vector<Traced> traced;
    if (o.aps) {
        // Answers the calibration commands too, so a dry run can go through the dialogue.
        auto spec = qmr::emu::calibrating_aps(o.firmware ? o.firmware : "1.36");
        emulator.add_device(std::move(spec));
        traced.push_back({"APS mechanism 1ad4:0011", "", nullptr});
    }
    if (o.prt) {
        auto spec = qmr::emu::prt_with_setting_mode(o.firmware ? o.firmware : "1.0.17");
        emulator.add_device(std::move(spec));
        traced.push_back({"PRT printer 2aaf:5562", "", nullptr});
    }
    if (o.gebe) {
        emulator.add_device(qmr::emu::gebe_printer());
        traced.push_back({"GeBE printer 19db:4fdd", "", nullptr});
    }
    // The printers whose width is kept in a state file after the run.
    std::vector<std::pair<std::string, std::shared_ptr<std::atomic<std::uint8_t>>>> kept;
    for (gchar** description = o.labelers; description != nullptr && *description != nullptr;
         ++description) {
        std::string why;
        auto labeler = labeler_from(*description, why);
        if (!labeler) {
            std::fprintf(stderr, "qmr-labeler-sim: %s\n", why.c_str());
            return kUsage;
        }
        if (!labeler->state_path.empty()) {
            for (const auto& [path, width] : kept) {
                if (path == labeler->state_path) {
                    std::fprintf(stderr,
                                 "qmr-labeler-sim: two labelers cannot share state file %s\n",
                                 path.c_str());
                    return kUsage;
                }
            }
            kept.emplace_back(labeler->state_path, labeler->held_width);
        }
        const std::string driver =
            labeler->spec.kernel_driver_bound ? labeler->spec.kernel_driver : "";
        emulator.add_device(std::move(labeler->spec));
        // Devices sit on ports 1-1, 1-2, ... in the order they are added.
        traced.push_back({labeler->name + " port 1-" + std::to_string(traced.size() + 1), driver,
                          labeler->held_width});
    }
    std::vector<std::string> command;
    for (gchar** arg = o.command; *arg != nullptr; ++arg) {
        command.emplace_back(*arg);
    }
    if (const auto refusal = qmr::emu::emulation_refusal(command, emulator.child_environment())) {
        std::fprintf(stderr,
                     "qmr-labeler-sim: refusing to run %s, which would reach the real USB bus "
                     "instead of the emulated labelers: %s\n",
                     command[0].c_str(), refusal->c_str());
        return kRefused;
    }
    int status = qmr::emu::detail::run_inheriting_streams(emulator, command);
    if (o.trace) {
        print_trace(emulator, traced);
    }
    for (const auto& [path, width] : kept) {
        if (const auto failure = write_state(path, width->load())) {
            std::fprintf(stderr, "qmr-labeler-sim: %s\n", failure->c_str());
            // The command's own failure says more; a success must not hide the lost width.
            status = status == 0 ? 1 : status;
        }
    }
    return status;
}
