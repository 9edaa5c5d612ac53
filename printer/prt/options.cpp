// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <cstdio>
#include <string_view>

#include "selection.h"
#include "settings.h"

namespace prt {
namespace {

gboolean take_selector(gchar*& setting, const gchar* name, const gchar* value, GError** error,
                       gboolean (*valid)(const char*), const char* expected) {
    if (!valid(value)) {
        g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE, "Cannot use \"%s\" for %s: %s",
                    value, name, expected);
        return FALSE;
    }
    g_free(setting);
    setting = g_strdup(value);
    return TRUE;
}

gboolean is_serial(const char* text) {
    return valid_serial_selector(text) ? TRUE : FALSE;
}

gboolean is_port_path(const char* text) {
    return valid_port_selector(text) ? TRUE : FALSE;
}

gboolean parse_serial(const gchar* name, const gchar* value, gpointer /*data*/, GError** error) {
    return take_selector(serial_selector, name, value, error, is_serial,
                         "a serial number is not empty");
}

gboolean parse_port(const gchar* name, const gchar* value, gpointer /*data*/, GError** error) {
    return take_selector(port_selector, name, value, error, is_port_path,
                         "a USB port path is BUS-PORT[.PORT...] in decimal, e.g. 1-1.2");
}

}  // namespace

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
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

gboolean parse_options(int argc, char** argv) {
    // A script that asked for JSON reads standard output as JSON, even when the line failed.
    bool json = false;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        json = json || std::string_view(argv[i]) == "--json";
    }
    GOptionContext* context = g_option_context_new("- Quolmar labeler tools.");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError* error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        const char* program = argv[0] != nullptr ? argv[0] : "qmr-labeler";
        std::fprintf(json ? stderr : stdout, "\n%s: %s\nTry <%s --help> to get more info.\n\n",
                     program, error->message, program);
        g_clear_error(&error);
    }
    return parsed;
}

void free_options() {
    g_clear_pointer(&write_string, g_free);
    g_clear_pointer(&hex_vendor_id, g_free);
    g_clear_pointer(&hex_device_id, g_free);
    g_clear_pointer(&serial_selector, g_free);
    g_clear_pointer(&port_selector, g_free);
}

}  // namespace prt
