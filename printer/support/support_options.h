// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line of qmr-labeler-support: the labeler's selectors, passed to the tool as
// given, where the archive goes, and the run to record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace support {

struct SupportOptions {
    // --serial/--port/--vendor/--device in the order given, each as "--serial", "TEXT".
    std::vector<std::string> selectors;
    bool keep_serials = false;
    std::string output;  // empty: the default name in the working directory
    bool record = false;
    std::vector<std::string> record_arguments;  // the tool's arguments after "--"
};

struct ParsedOptions {
    std::optional<SupportOptions> options;
    std::string error;  // without the program name: "--record needs ..."
};

// `arguments` without the program name. --help prints the help and ends the process.
ParsedOptions parse_support_options(const std::vector<std::string>& arguments);

// Why the tool's arguments cannot be recorded; empty when they can.
std::string unrecordable(const std::vector<std::string>& arguments);

}  // namespace support
