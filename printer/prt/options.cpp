#include "options.h"

#include <cstdio>

#include "settings.h"

namespace prt {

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
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

gboolean parse_options(int argc, char** argv) {
    GOptionContext* context = g_option_context_new("- Quolmar labeler tools.");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError* error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        const char* program = argv[0] != nullptr ? argv[0] : "qmr-labeler";
        std::printf("\n%s: %s\nTry <%s --help> to get more info.\n\n", program, error->message,
                    program);
        g_clear_error(&error);
    }
    return parsed;
}

void free_options() {
    g_clear_pointer(&write_string, g_free);
    g_clear_pointer(&hex_vendor_id, g_free);
    g_clear_pointer(&hex_device_id, g_free);
}

}  // namespace prt
