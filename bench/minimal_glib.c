/* The start-up yardstick for the tool's --version and --help: a C program linked with GLib
 * that parses the same way (GOption) and prints one line. */
#include <glib.h>
#include <stdio.h>

int main(int argc, char** argv) {
    gboolean version = FALSE;
    GOptionEntry entries[] = {
        {"version", 'V', 0, G_OPTION_ARG_NONE, &version, "Print the version", NULL}, {NULL}};
    GOptionContext* context = g_option_context_new(NULL);
    g_option_context_add_main_entries(context, entries, NULL);
    GError* error = NULL;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
        return 1;
    }
    printf("minimal %s\n", version ? "version 1" : "run");
    return 0;
}
