// SPDX-License-Identifier: LGPL-2.1-or-later
// qmr-labeler-sim: runs a command against emulated labelers, for dry runs and debugging.
#include <glib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "emulation_check.h"
#include "labeler_emulator.h"
#include "process_runner.h"

namespace {

struct Options {
    gboolean aps = FALSE;
    gboolean prt = FALSE;
    gboolean gebe = FALSE;
    gboolean none = FALSE;
    gboolean trace = FALSE;
    gchar* firmware = nullptr;
    gchar** labelers = nullptr;
    gchar** command = nullptr;

    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() {
        g_free(firmware);
        g_strfreev(labelers);
        g_strfreev(command);
    }
};

constexpr int kUsage = 2;
// The command did not run: the emulation would not have been active in it.
constexpr int kRefused = 125;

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
         "firmware=X, locked (a node only root may open), busy (claimed by another program); "
         "repeatable",
         "KIND[,serial=TEXT][,firmware=X][,locked][,busy]"},
        {"trace", 0, 0, G_OPTION_ARG_NONE, &o.trace,
         "Print what each device saw to stderr when the command ends", nullptr},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &o.command, nullptr, nullptr},
        {}};
    GOptionContext* context = g_option_context_new("-- COMMAND [ARGS...]");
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

struct Labeler {
    qmr::emu::DeviceSpec spec;
    std::string name;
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

std::optional<Labeler> labeler_from(const std::string& description) {
    gchar** fields = g_strsplit(description.c_str(), ",", -1);
    const std::string kind = fields[0] != nullptr ? fields[0] : "";
    std::optional<std::string> serial;
    std::optional<std::string> firmware;
    bool locked = false;
    bool busy = false;
    bool ok = true;
    for (gchar** field = fields[0] != nullptr ? fields + 1 : fields; *field != nullptr; ++field) {
        const std::string text = *field;
        if (text.rfind("serial=", 0) == 0) {
            serial = text.substr(7);
        } else if (text.rfind("firmware=", 0) == 0) {
            firmware = text.substr(9);
        } else if (text == "locked") {
            locked = true;
        } else if (text == "busy") {
            busy = true;
        } else {
            ok = false;
        }
    }
    g_strfreev(fields);
    if (!ok) {
        return std::nullopt;
    }
    Labeler labeler;
    if (kind == "aps") {
        labeler = {qmr::emu::calibrating_aps(firmware.value_or("1.36")), "APS mechanism 1ad4:0011"};
    } else if (kind == "prt") {
        labeler = {qmr::emu::prt_with_setting_mode(firmware.value_or("1.0.17")),
                   "PRT printer 2aaf:5562"};
    } else if (kind == "gebe") {
        labeler = {qmr::emu::gebe_printer(), "GeBE printer 19db:4fdd"};
    } else {
        return std::nullopt;
    }
    if (serial) {
        set_serial(labeler.spec, *serial);
    }
    labeler.spec.node_mode = locked ? 0400 : 0;  // root alone, and only for reading
    labeler.spec.claim_busy = busy;
    labeler.name += " serial " + labeler.spec.serial;
    return labeler;
}

void print_trace(const qmr::emu::Emulator& emulator, const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::fprintf(stderr, "--- %s\n", names[i].c_str());
        for (const auto& event : emulator.events(static_cast<int>(i))) {
            std::fprintf(stderr, "%s\n", qmr::emu::format_event(event).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        return kUsage;
    }
    qmr::emu::Emulator emulator;
    std::vector<std::string> names;
    if (o.aps) {
        // Answers the calibration commands too, so a dry run can go through the dialogue.
        auto spec = qmr::emu::calibrating_aps(o.firmware ? o.firmware : "1.36");
        emulator.add_device(std::move(spec));
        names.push_back("APS mechanism 1ad4:0011");
    }
    if (o.prt) {
        auto spec = qmr::emu::prt_with_setting_mode(o.firmware ? o.firmware : "1.0.17");
        emulator.add_device(std::move(spec));
        names.push_back("PRT printer 2aaf:5562");
    }
    if (o.gebe) {
        emulator.add_device(qmr::emu::gebe_printer());
        names.push_back("GeBE printer 19db:4fdd");
    }
    for (gchar** description = o.labelers; description != nullptr && *description != nullptr;
         ++description) {
        auto labeler = labeler_from(*description);
        if (!labeler) {
            std::fprintf(stderr, "qmr-labeler-sim: cannot read --labeler %s\n", *description);
            return kUsage;
        }
        emulator.add_device(std::move(labeler->spec));
        // Devices sit on ports 1-1, 1-2, ... in the order they are added.
        names.push_back(labeler->name + " port 1-" + std::to_string(names.size() + 1));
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
    const int status = qmr::emu::detail::run_inheriting_streams(emulator, command);
    if (o.trace) {
        print_trace(emulator, names);
    }
    return status;
}
