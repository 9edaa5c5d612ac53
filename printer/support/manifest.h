// SPDX-License-Identifier: LGPL-2.1-or-later
// manifest.json, the archive's first member: what it holds and what it was made from.
#pragma once

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct DeviceFacts {
    std::string kind;
    std::string vendor_id;
    std::string product_id;
    int bus = 0;
    int device = 0;
    std::optional<std::string> port;
    std::string node;
    std::string sysfs;
};

struct RecordingFacts {
    std::vector<std::string> arguments;  // the tool's, without its name (masked as the rest)
    int exit_status = 0;
};

nlohmann::ordered_json manifest(const std::string& tool_version, std::time_t created,
                                bool serials_masked, const DeviceFacts& device,
                                const std::optional<RecordingFacts>& recording);

// "2027-01-05T10:00:00Z"
std::string iso8601_utc(std::time_t when);
// "qmr-labeler-support-20270105-100000.tar.gz"
std::string default_archive_name(std::time_t when);
// "0.0.9" from "Quolmar labeler tools. Version 0.0.9.\n"; empty when it names none.
std::string version_number(std::string_view version_output);

}  // namespace support
