// SPDX-License-Identifier: LGPL-2.1-or-later
// The archive itself: a gzip-compressed tar file (pax restricted), its members regular files
// of mode 0644 owned by uid and gid 0 without user or group names, all of one time, in the
// order given, under the archive's folder.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Member {
    std::string name;  // relative to the archive's folder
    std::string content;
};

struct ArchiveBytes {
    std::optional<std::string> bytes;
    std::string error;
};

// Refuses members a reader would refuse (too large one by one or together).
ArchiveBytes archive_bytes(const std::vector<Member>& members, std::time_t mtime);

// archive_bytes written to `path` atomically; nullopt on success, else why not.
std::optional<std::string> write_archive(const std::string& path,
                                         const std::vector<Member>& members, std::time_t mtime);

}  // namespace support
