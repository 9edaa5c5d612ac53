// SPDX-License-Identifier: LGPL-2.1-or-later
// Which udev rule file of the labelers is in effect, and where it stands among all rule files.
// udev reads the names of every rules directory, a name in an earlier directory hides the same
// name in later ones, and applies the files in the order of their names. 73-seat-late.rules
// turns the uaccess tag into access for the seat's user, so a rule that sets the tag after it
// grants nothing. Nothing here does I/O.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace support {

inline constexpr const char* kLabelerRules = "70-qmr-labeler.rules";
inline constexpr const char* kSeatLateRules = "73-seat-late.rules";

struct RulesDirectory {
    std::string path;
    // The earlier directory this one is (/lib/udev/rules.d where /lib is /usr/lib); its names
    // are then not read again.
    std::optional<std::string> same_as;
    std::vector<std::string> names;         // the *.rules files in it
    std::vector<std::string> masked_names;  // of those, links to /dev/null: disabled
};

struct RuleFile {
    std::string name;
    std::string directory;
    bool masked = false;
};

// Every rule file in effect, in the order udev applies them.
std::vector<RuleFile> rules_in_effect(const std::vector<RulesDirectory>& directories);

// environment/udev-rules: the directories, the labelers' file in effect and its place before or
// after 73-seat-late.rules, the whole order, and the file's content (nullopt: unreadable).
std::string udev_rules_report(const std::vector<RulesDirectory>& directories,
                              const std::optional<std::string>& labeler_rules_content);

}  // namespace support
