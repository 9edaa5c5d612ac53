// SPDX-License-Identifier: LGPL-2.1-or-later
#include "program_paths.h"

#include <glib.h>

namespace support {
namespace {

// Finds the programs to run, first beside the running executable for the labeler tool, then on
// PATH, which is the sole place searched for the recorder.
std::optional<std::string> on_path(const char* name) {
    g_autofree gchar* found = g_find_program_in_path(name);
    if (found == nullptr) {
        return std::nullopt;
    }
    return std::string(found);
}

}  // namespace

std::optional<std::string> labeler_tool_path() {
    // The link names the running executable itself; if it cannot be read, the lookup falls back to
    // PATH.
    g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    if (self != nullptr) {
        g_autofree gchar* directory = g_path_get_dirname(self);
        g_autofree gchar* sibling = g_build_filename(directory, "qmr-labeler", nullptr);
        if (g_file_test(sibling, G_FILE_TEST_IS_REGULAR) &&
            g_file_test(sibling, G_FILE_TEST_IS_EXECUTABLE)) {
            return std::string(sibling);
        }
    }
    return on_path("qmr-labeler");
}

std::optional<std::string> umockdev_record_path() {
    return on_path("umockdev-record");
}

}  // namespace support
