// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a support archive of qmr-labeler-support (layout: include/support_archive.h) for a
// replay. Nothing is extracted: the members are read into memory, and a member of any kind
// but a regular file or a folder, a name outside the archive's folder (absolute, with "..",
// elsewhere), a member or archive above the size limits, or a description that would make
// files outside the mocked tree refuse the whole archive.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr::emu {

struct SupportArchive {
    struct Device {
        std::string kind;
        std::string vendor_id;  // four hex digits
        std::string product_id;
        int bus = 0;
        int device = 0;
        std::string port;
        std::string node;  // /dev/bus/usb/BBB/DDD
    };
    struct Recording {
        std::vector<std::string> arguments;  // the tool's, without the program name
        int exit_status = 0;
    };

    std::string tool_version;
    bool serials_masked = true;
    Device device;
    std::optional<Recording> recording;
    // Every regular file, by its name inside the archive's folder ("recording/stdout").
    std::map<std::string, std::string, std::less<>> members;

    // A member's content; empty when the archive has no such member.
    std::string member(std::string_view name) const;
};

struct ArchiveResult {
    std::optional<SupportArchive> archive;
    std::string error;  // why there is none, for the operator
};

ArchiveResult read_support_archive(std::string_view bytes);

// Why umockdev must not be given this description, if it must not: a device path outside
// /devices, a name or link that leaves the mocked tree.
std::optional<std::string> description_problem(std::string_view description);

}  // namespace qmr::emu
