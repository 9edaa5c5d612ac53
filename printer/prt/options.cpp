// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "selection.h"
#include "settings.h"

namespace prt {
namespace {

// Checks the value before touching the setting, so a refused value leaves the earlier one in
// place. The setting owns its string and is released by free_options.
gboolean take_selector(gchar*& setting, const gchar* name, const gchar* value, GError** error,
                       gboolean (*valid)(const char*), const char* expected) {
    if (!valid(value)) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "Cannot use \"%s\" for %s: %s",
                    value, name, expected);
        return FALSE;
    }
    // An option given twice keeps the last value; the first copy is freed here.
    g_free(setting);
    setting = g_strdup(value);
    return TRUE;
}

// Wraps the bool check as a gboolean function, the type take_selector expects; is_port_path does
// the same for ports.
gboolean is_serial(const char* text) {
    return valid_serial_selector(text) ? TRUE : FALSE;
}

gboolean is_port_path(const char* text) {
    return valid_port_selector(text) ? TRUE : FALSE;
}

// GLib calls this while it reads the line, so a bad serial stops the parse with the option's name
// as the operator typed it.
gboolean parse_serial(const gchar* name, const gchar* value, gpointer /*data*/, GError** error) {
    return take_selector(serial_selector, name, value, error, is_serial,
                         "a serial number is not empty");
}

gboolean parse_port(const gchar* name, const gchar* value, gpointer /*data*/, GError** error) {
    return take_selector(port_selector, name, value, error, is_port_path,
                         "a USB port path is BUS-PORT[.PORT...] in decimal, e.g. 1-1.2");
}

// What the parser cannot check one option at a time: the head widths the printer knows (0 for
// 56 mm, 1 for 80 mm; -1 is the option left out), and the options that only shape --list's
// document.
gboolean check_values(GOptionContext* /*context*/, GOptionGroup* /*group*/, gpointer /*data*/,
                      GError** error) {
    if (header_width < -1 || header_width > 1) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "Cannot use \"%d\" for --head: h is 0 for 56 mm or 1 for 80 mm", header_width);
        return FALSE;
    }
    // A null pointer means the option was not given, while an empty string means it was given
    // without a name; only the second is refused.
    if (output_file != nullptr && *output_file == '\0') {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                    "Cannot use \"\" for --output: a file name is not empty");
        return FALSE;
    }
    // When both options are given without --list, the message names --metrics.
    const char* needs_list = metrics != FALSE         ? "--metrics"
                             : output_file != nullptr ? "--output"
                                                      : nullptr;
    if (needs_list != nullptr && list_attached == FALSE) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_FAILED, "%s works only with --list",
                    needs_list);
        return FALSE;
    }
    // This is reached with --metrics only when --list is there too, so a line that breaks both
    // rules gets the message about --list.
    if (metrics != FALSE && json_output != FALSE) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_FAILED,
                    "--json and --metrics cannot be given together");
        return FALSE;
    }
    return TRUE;
}

gboolean take_any_value(const gchar* /*name*/, const gchar* /*value*/, gpointer /*data*/,
                        GError** /*error*/) {
    return TRUE;
}

// data is the user data of the option group, which asks_for_json sets to the address of its own
// flag.
gboolean note_json(const gchar* /*name*/, const gchar* /*value*/, gpointer data,
                   GError** /*error*/) {
    *static_cast<bool*>(data) = true;
    return TRUE;
}

// Whether a line the parser refused asks for JSON. GLib undoes what a failed parse had set, so
// the same option table is read again by the same parser, each option taking any value and
// unknown ones passed over: a word is --json exactly where the parse takes it for --json, and
// not, say, where it is the text of --write.
bool asks_for_json(int argc, char** argv) {
    bool json = false;
    std::vector<GOptionEntry> lenient;
    // The table ends at the entry with a null long name.
    for (const GOptionEntry* entry = entries; entry->long_name != nullptr; ++entry) {
        GOptionEntry copy = *entry;
        // A callback option takes a value unless told otherwise, so options that had none need the
        // NO_ARG flag. Without it, --list would swallow the next word, and a --json after it would
        // be missed.
        const bool takes_value = entry->arg != G_OPTION_ARG_NONE;
        copy.arg = G_OPTION_ARG_CALLBACK;
        copy.flags = takes_value ? entry->flags : (entry->flags | G_OPTION_FLAG_NO_ARG);
        // The address of the setting is replaced by a callback here, so this second reading
        // changes none of the real settings.
        copy.arg_data = std::strcmp(entry->long_name, "json") == 0
                            ? reinterpret_cast<gpointer>(note_json)
                            : reinterpret_cast<gpointer>(take_any_value);
        lenient.push_back(copy);
    }
    // GLib reads the entries up to a null long name, so the copied table needs its own end mark.
    lenient.push_back(GOptionEntry{});
    GOptionContext* context = g_option_context_new(nullptr);
    // The fourth argument is handed to the callbacks as data. It points to a local variable, so no
    // destroy function is given.
    GOptionGroup* group = g_option_group_new(nullptr, nullptr, nullptr, &json, nullptr);
    g_option_group_add_entries(group, lenient.data());
    // The context takes ownership of the group and frees it with itself.
    g_option_context_set_main_group(context, group);
    // With help enabled, a --help on the line would print the help and end the program in the
    // middle of this check.
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_set_ignore_unknown_options(context, TRUE);
    // The extra element stays null and ends the list, as the strv parser and g_strfreev need.
    gchar** words = g_new0(gchar*, static_cast<gsize>(argc) + 1);
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        // The words are copied because the strv parser frees those it takes out; argv's own
        // strings must not be freed.
        words[i] = g_strdup(argv[i]);
    }
    (void)g_option_context_parse_strv(context, &words, nullptr);
    // Frees the words the parser left in the list, and the list itself.
    g_strfreev(words);
    g_option_context_free(context);
    return json;
}

// Copies the text, so the result remains valid after free_options has released the option's
// string.
std::optional<std::string> text_option(const gchar* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// Gathers the parsed settings into one value that owns its texts. It must run before free_options,
// which clears the strings read here.
Request taken_request() {
    Request request;
    request.version = version != FALSE;
    request.list_attached = list_attached != FALSE;
    request.json_output = json_output != FALSE;
    request.reset = reset != FALSE;
    request.calibrate = calibrate != FALSE;
    request.next_label = next_label != FALSE;
    request.read_head = read_head != FALSE;
    request.metrics = metrics != FALSE;
    request.output_file = text_option(output_file);
    request.write_string = text_option(write_string);
    // An id that was not given leaves the member at the default that Request sets for it.
    if (hex_vendor_id != nullptr) {
        request.vendor_id = hex_identifier(hex_vendor_id);
    }
    if (hex_device_id != nullptr) {
        request.device_id = hex_identifier(hex_device_id);
    }
    request.header_width = header_width;
    request.label_len = label_len;
    request.selector.serial = text_option(serial_selector);
    request.selector.port = text_option(port_selector);
    return request;
}

// Clearing the pointers as well as freeing them means that a second call does nothing, and a later
// parse does not free a stale string.
void free_options() {
    g_clear_pointer(&write_string, g_free);
    g_clear_pointer(&hex_vendor_id, g_free);
    g_clear_pointer(&hex_device_id, g_free);
    g_clear_pointer(&serial_selector, g_free);
    g_clear_pointer(&port_selector, g_free);
    g_clear_pointer(&output_file, g_free);
}

}  // namespace

// Read by both parse_options and asks_for_json. The selectors are callbacks so that their values
// are checked as they are read; the other entries store straight into the settings, and
// check_values judges them afterwards.
const GOptionEntry entries[] = {
    {"vendor", 'V', 0, G_OPTION_ARG_STRING, &hex_vendor_id, "Vendor id (hex)", "xxxx"},
    {"device", 'D', 0, G_OPTION_ARG_STRING, &hex_device_id, "Device id (hex)", "xxxx"},
    {"write", 'W', 0, G_OPTION_ARG_STRING, &write_string,
     "Write hexadecimal string (Quoted & space separated)", "\"xx xx ...\""},
    {"head", 'H', 0, G_OPTION_ARG_INT, &header_width,
     "Set head width value (h=0 for 56mm / h=1 for 80mm)", "h"},
    {"calibrate", 'c', 0, G_OPTION_ARG_NONE, &calibrate,
     "Calibrate mark threshold & label on APS device", nullptr},
    {"calibrate_prt", 'C', 0, G_OPTION_ARG_INT, &label_len,
     "Calibrate label lenght on PRT device (1:<100 2:100<200 3:200<300 4:300<400)", "n"},
    {"label", 'l', 0, G_OPTION_ARG_NONE, &next_label, "Shift to next label", nullptr},
    {"reset", 'r', 0, G_OPTION_ARG_NONE, &reset, "Reset device", nullptr},
    {"version", 'v', 0, G_OPTION_ARG_NONE, &version, "Get version", nullptr},
    {"list", 'L', 0, G_OPTION_ARG_NONE, &list_attached,
     "List the attached labelers and whether they can be used, then end (wins over every "
     "other option but --version)",
     nullptr},
    {"serial", 's', 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(parse_serial),
     "Use only the labeler with this serial number", "TEXT"},
    {"port", 'p', 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(parse_port),
     "Use only the labeler at this USB port path (see --list)", "BUS-PORT[.PORT...]"},
    {"json", 0, 0, G_OPTION_ARG_NONE, &json_output,
     "Write one JSON document to standard output instead of the messages (with --list too)",
     nullptr},
    {"read_head", 0, 0, G_OPTION_ARG_NONE, &read_head,
     "Read the head width without changing it (PRT printer, firmware revision 17 or later)",
     nullptr},
    {"metrics", 0, 0, G_OPTION_ARG_NONE, &metrics,
     "With --list: write Prometheus' text format (for the node exporter's textfile collector) "
     "instead of the lines",
     nullptr},
    {"output", 0, 0, G_OPTION_ARG_FILENAME, &output_file,
     "With --list: replace FILE atomically with the listing instead of writing it to standard "
     "output",
     "FILE"},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// Parses into the shared settings, copies them into a Request and clears them again, so nothing is
// left behind on either path. An empty result means the error has already been printed.
std::optional<Request> parse_options(int argc, char** argv) {
    // The parser receives the addresses of argc and argv and may change them, so the line as given
    // is kept for the second reading.
    const int given_argc = argc;
    char** const given_argv = argv;
    GOptionContext* context = g_option_context_new("- Quolmar labeler tools.");
    g_option_context_add_main_entries(context, entries, nullptr);
    // The main group exists only once the entries have been added, so the hook is set after them.
    // As the post-parse hook, it runs when all the options have been read.
    g_option_group_set_parse_hooks(g_option_context_get_main_group(context), nullptr, check_values);
    GError* error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        // A script that asked for JSON reads standard output as JSON, even when the line failed.
        const bool json = asks_for_json(given_argc, given_argv);
        // argv[0] can be null when the program is started with an empty argument list.
        const char* program = argv[0] != nullptr ? argv[0] : "qmr-labeler";
        // With --json the message goes to standard error, so that a script does not meet plain
        // text where it expects a document.
        std::fprintf(json ? stderr : stdout, "\n%s: %s\nTry <%s --help> to get more info.\n\n",
                     program, error->message, program);
        g_clear_error(&error);
        free_options();
        return std::nullopt;
    }
    Request request = taken_request();
    free_options();
    return request;
}

// Reading stops at the first character that is not a hex digit, and a text without digits gives 0.
// The low 32 bits are kept, so "2aaf" gives 10927.
gint32 hex_identifier(const gchar* text) {
    const gint64 value = g_ascii_strtoll(text, nullptr, 16);
    return static_cast<gint32>(static_cast<guint32>(static_cast<guint64>(value)));
}

}  // namespace prt
