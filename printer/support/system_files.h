// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading the system's own files: a file's whole text, a path with its links resolved.
#pragma once

#include <optional>
#include <string>

namespace support {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> file_text(const std::string& path);
// The path with every link resolved, or nothing when it does not exist.
std::optional<std::string> real_path(const std::string& path);

}  // namespace support
