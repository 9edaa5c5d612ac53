// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool no longer links the vendor-library stand-in; it loads it by its soname when a GeBE
// printer is asked for. Every tool these tests start finds the built stand-in through the
// loader's search path, set here before any test runs.
#include <glib.h>

#include <string>

namespace {

const bool kStandInOnPath = [] {
    const char* existing = g_getenv("LD_LIBRARY_PATH");
    std::string path = QMR_GEBE_LIBRARY_DIR;
    if (existing != nullptr && *existing != '\0') {
        path += std::string(":") + existing;
    }
    return g_setenv("LD_LIBRARY_PATH", path.c_str(), TRUE) != FALSE;
}();

}  // namespace
