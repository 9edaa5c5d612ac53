// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system_files.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

namespace support {

// Both functions hand failure back as an empty optional without the cause, and glib's or
// realpath's allocation is released by its own owner on each return.
std::optional<std::string> file_text(const std::string& path) {
    g_autofree gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) {
        return std::nullopt;
    }
    // Built with the length, so a NUL byte inside the file does not cut the text.
    return std::string(text, length);
}

std::optional<std::string> real_path(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

}  // namespace support
