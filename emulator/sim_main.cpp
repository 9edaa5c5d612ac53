// qmr-labeler-sim: runs a command against emulated labelers, for dry runs and debugging.
#include <glib.h>

#include <cstdio>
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
    gchar** command = nullptr;

    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() {
        g_free(firmware);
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
    } else if (o.none == (o.aps || o.prt || o.gebe)) {
        std::fprintf(stderr,
                     "qmr-labeler-sim: choose --aps, --prt, --gebe (any of them), or --none\n");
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
