// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support_options.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace support {
namespace {

// Turns the command line into checked options, or into one error message. The arguments are split
// at the first "--": GLib parses what stands before it, while what follows is kept word for word
// for the recorded run. During the parse GLib fills local variables and calls back for the
// selector options, which collect in a Parsing object. The checks that span several options come
// after the parse, and the arguments for the run are vetted last. The result receives the options
// only when every check has passed.
struct Parsing {
    SupportOptions options;
};

// GLib calls this once per selector option, with `name` including its dashes, so both
// "--serial=A1" and "--serial A1" append the two elements "--serial" and "A1". Repeated options
// append again, in command-line order. Returning FALSE requires `error` to be set, and makes the
// whole parse fail with that message.
gboolean take_selector(const gchar* name, const gchar* value, gpointer data, GError** error) {
    if (value == nullptr || *value == '\0') {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "%s needs a value", name);
        return FALSE;
    }
    // The value as given (G_OPTION_FLAG_FILENAME: no conversion), and as text: the tool's
    // arguments reach the archive's manifest, which is JSON.
    if (!g_utf8_validate(value, -1, nullptr)) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "the value of %s is not valid UTF-8", name);
        return FALSE;
    }
    // `data` is the pointer given to g_option_group_new, so the two must agree on the type.
    auto* parsing = static_cast<Parsing*>(data);
    parsing->options.selectors.emplace_back(name);
    parsing->options.selectors.emplace_back(value);
    return TRUE;
}

constexpr const char* kSummary =
    "Writes one archive for the developers: the chosen labeler as the system describes it, the\n"
    "computer it is attached to, and with --record one run of qmr-labeler on it, which\n"
    "qmr-labeler-sim --replay ARCHIVE plays again. The labeler is the one qmr-labeler would\n"
    "choose with the same --serial, --port, --vendor and --device.";

constexpr const char* kDescription =
    "Root is not needed: the command reads what any user may read. Only the recording needs\n"
    "what qmr-labeler itself needs for a run, write access to the labeler's device node (root,\n"
    "or a member of the group the udev rule grants it to, plugdev).\n"
    "\n"
    "Serial numbers are replaced by masks of the same length everywhere in the archive, unless\n"
    "--keep-serials is given. Needs umockdev-record (package umockdev).";

}  // namespace

// Every error return leaves `parsed.options` as constructed and sets `parsed.error`; the first
// failing check decides the message.
ParsedOptions parse_support_options(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Parsing parsing;
    std::vector<std::string> own = arguments;
    // Only the first "--" splits: "--record -- -- x" leaves "--record" for GLib and hands "--" and
    // "x" to the run.
    const auto separator = std::find(own.begin(), own.end(), "--");
    const bool has_separator = separator != own.end();
    if (has_separator) {
        // The tail is copied before the erase, which destroys those elements and invalidates
        // `separator`.
        parsing.options.record_arguments.assign(separator + 1, own.end());
        own.erase(separator, own.end());
    }
    // GLib writes a whole gboolean, an int, through the entry's pointer; a C++ bool here would be
    // overrun.
    gboolean keep_serials = FALSE;
    gboolean record = FALSE;
    g_autofree gchar* output = nullptr;
    GOptionEntry entries[] = {
        {"serial", 0, G_OPTION_FLAG_FILENAME, G_OPTION_ARG_CALLBACK,
         reinterpret_cast<gpointer>(take_selector),
         "The labeler with this serial number (as qmr-labeler --serial)", "TEXT"},
        {"port", 0, G_OPTION_FLAG_FILENAME, G_OPTION_ARG_CALLBACK,
         reinterpret_cast<gpointer>(take_selector),
         "The labeler at this USB port path (as qmr-labeler --port)", "PATH"},
        {"vendor", 0, G_OPTION_FLAG_FILENAME, G_OPTION_ARG_CALLBACK,
         reinterpret_cast<gpointer>(take_selector), "Vendor id (hex, as qmr-labeler --vendor)",
         "xxxx"},
        {"device", 0, G_OPTION_FLAG_FILENAME, G_OPTION_ARG_CALLBACK,
         reinterpret_cast<gpointer>(take_selector), "Device id (hex, as qmr-labeler --device)",
         "xxxx"},
        {"keep-serials", 0, 0, G_OPTION_ARG_NONE, &keep_serials,
         "Leave the serial numbers in the archive as they are", nullptr},
        {"output", 0, 0, G_OPTION_ARG_FILENAME, &output,
         "Write the archive to FILE (default: qmr-labeler-support-YYYYMMDD-HHMMSS.tar.gz here)",
         "FILE"},
        {"record", 0, 0, G_OPTION_ARG_NONE, &record,
         "Record one run of qmr-labeler on the labeler, with the ARGS after -- (none: the "
         "identification); needs write access to its device node",
         nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    using Context = std::unique_ptr<GOptionContext, decltype(&g_option_context_free)>;
    const Context context(g_option_context_new("[-- ARGS...]"), &g_option_context_free);
    // The callbacks need `parsing` as their data, which a group of its own carries.
    GOptionGroup* group =
        g_option_group_new("support", "Options", "Show the options", &parsing, nullptr);
    g_option_group_add_entries(group, entries);
    // The context takes ownership of the group here and frees it with itself, so the group must
    // not be freed separately.
    g_option_context_set_main_group(context.get(), group);
    g_option_context_set_summary(context.get(), kSummary);
    g_option_context_set_description(context.get(), kDescription);

    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>("qmr-labeler-support"));
    // `argv` borrows the buffers of `own`, so `own` must stay unchanged while `argv` is in use.
    for (std::string& argument : own) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    gint argc = static_cast<gint>(argv.size() - 1);
    gchar** pointer = argv.data();
    g_autoptr(GError) error = nullptr;
    // GLib removes the options it recognises and lowers `argc`. With --help it prints the help and
    // exits the process from inside this call.
    if (!g_option_context_parse(context.get(), &argc, &pointer, &error)) {
        parsed.error = error->message;
        return parsed;
    }
    // Only the program name should remain; for "--record foo", `argc` is 2 and `pointer[1]` is
    // "foo".
    if (argc > 1) {
        parsed.error = std::string("unexpected argument ") + pointer[1] +
                       (has_separator ? "" : " (the tool's arguments follow --record --)");
        return parsed;
    }
    parsing.options.keep_serials = keep_serials != FALSE;
    parsing.options.record = record != FALSE;
    // Null means --output was not given, whereas "--output=" yields an empty string and is
    // refused.
    if (output != nullptr) {
        if (*output == '\0') {
            parsed.error = "--output needs a file name";
            return parsed;
        }
        parsing.options.output = output;
    }
    // The separator itself counts, so a bare "--" with nothing after it is also refused without
    // --record.
    if (!parsing.options.record && has_separator) {
        parsed.error = "the arguments after -- are for a recorded run: give --record before --";
        return parsed;
    }
    if (parsing.options.record) {
        if (std::string why = unrecordable(parsing.options.record_arguments); !why.empty()) {
            parsed.error = std::move(why);
            return parsed;
        }
    }
    parsed.options = std::move(parsing.options);
    return parsed;
}

// Returns the reason the first offending argument rules out a recording, or an empty string when
// none does, as for an empty list. Positions in the message count from 1 after the "--".
std::string unrecordable(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The archive's manifest records the arguments as JSON text.
        if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr)) {
            return "argument " + std::to_string(i + 1) +
                   " after -- is not valid UTF-8: the archive records the arguments as text";
        }
        // -c alone or among other short flags ("-lc"): the calibration dialogue.
        const bool short_flags = argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
                                 std::all_of(argument.begin() + 1, argument.end(),
                                             [](char c) { return g_ascii_isalpha(c) != 0; });
        // "-lc" is letters only and contains 'c', so it matches; "-l" lacks the 'c', and "--color"
        // fails the second-dash test.
        if (argument == "--calibrate" || (short_flags && argument.find('c') != std::string::npos)) {
            return "--calibrate cannot be recorded: its dialogue with the operator cannot be "
                   "replayed";
        }
        // rfind from position 0 tests the prefix alone: "--output=a" matches, "--outputs" does
        // not.
        if (argument == "--output" || argument.rfind("--output=", 0) == 0) {
            return "--output cannot be recorded: a replay must not write a file the archive "
                   "names";
        }
    }
    return {};
}

}  // namespace support
