// SPDX-License-Identifier: LGPL-2.1-or-later
// --output: a document replaces a file whole. A reader (the node exporter's textfile collector,
// a script) sees either the previous file or the new one, never a part, and a write that fails
// leaves the previous file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prt {

// Writes `content` to a new file in the directory of `path`, named ".NAME.XXXXXX" (so that a
// collector reading *.prom never takes it), readable by all (0644 whatever the umask), flushes
// it to disk and renames it over `path`. Returns nullopt on success, else the reason, for the
// operator ("the directory /x does not exist", "No space left on device"); the temporary file
// is then gone.
std::optional<std::string> replace_file(const std::string& path, std::string_view content);

}  // namespace prt
