// SPDX-License-Identifier: LGPL-2.1-or-later
#include "udev_rules_order.h"

#include <algorithm>
#include <map>

namespace support {
namespace {

// Merges the rules directories into one list of files ordered by name and words the report from
// it. rules_in_effect settles which directory supplies each name, udev_rules_report looks up the
// labelers' file and the seat file in that list through find_rule, and place_line compares where
// the two stand. The pointers find_rule returns point into the vector it searched, so that vector
// must outlive them and stay unchanged. A disabled file keeps its place in the list, so a found
// pointer still needs its masked flag checked.
const RuleFile* find_rule(const std::vector<RuleFile>& order, const char* name) {
    const auto found = std::find_if(order.begin(), order.end(),
                                    [&](const RuleFile& rule) { return rule.name == name; });
    return found != order.end() ? &*found : nullptr;
}

// Both point into the same order, so their places compare as pointers.
std::string place_line(const RuleFile* labeler, const RuleFile* seat_late) {
    // Without a labeler rule in effect there is no place to tell, and the report gets no line.
    if (labeler == nullptr || labeler->masked) {
        return {};
    }
    if (seat_late == nullptr || seat_late->masked) {
        return std::string("Before ") + kSeatLateRules +
               ": no such file is in effect, so nothing turns a uaccess tag into access; the "
               "group the rule grants counts.\n";
    }
    const bool before = labeler < seat_late;
    return before ? std::string("Before ") + kSeatLateRules +
                        ": yes, so the uaccess tag it sets gives the seat's user access.\n"
                  : std::string("Before ") + kSeatLateRules +
                        ": no, it comes after it, so a uaccess tag it sets grants nothing.\n";
}

}  // namespace

std::vector<RuleFile> rules_in_effect(const std::vector<RulesDirectory>& directories) {
    std::map<std::string, RuleFile> by_name;
    for (const RulesDirectory& directory : directories) {
        if (directory.same_as) {
            continue;
        }
        for (const std::string& name : directory.names) {
            const bool masked =
                std::find(directory.masked_names.begin(), directory.masked_names.end(), name) !=
                directory.masked_names.end();
            // emplace leaves an existing entry alone, so the first directory to give a name keeps
            // it. A masked file takes the name too: disabled in the first directory, it also hides
            // a working copy in the second.
            by_name.emplace(name, RuleFile{name, directory.path, masked});
        }
    }
    std::vector<RuleFile> order;
    order.reserve(by_name.size());
    // The map yields names in byte order, so 70-qmr-labeler.rules comes before 73-seat-late.rules
    // whichever directories they are in.
    for (auto& [name, rule] : by_name) {
        order.push_back(std::move(rule));
    }
    return order;
}

std::string udev_rules_report(const std::vector<RulesDirectory>& directories,
                              const std::optional<std::string>& labeler_rules_content) {
    const std::vector<RuleFile> order = rules_in_effect(directories);
    std::string report = "Directories, the first to name a file wins:\n";
    for (const RulesDirectory& directory : directories) {
        report += "  " + directory.path;
        if (directory.same_as) {
            report += " (the same directory as " + *directory.same_as + ")";
        }
        report += "\n";
    }
    const RuleFile* labeler = find_rule(order, kLabelerRules);
    const RuleFile* seat_late = find_rule(order, kSeatLateRules);
    if (labeler == nullptr) {
        report += std::string("In effect: no ") + kLabelerRules +
                  " in any of them: the labelers' nodes keep the kernel's modes, and only root "
                  "may write them.\n";
    } else if (labeler->masked) {
        report += "In effect: none, " + labeler->directory + "/" + kLabelerRules +
                  " links to /dev/null and so disables the rule.\n";
    } else {
        report += "In effect: " + labeler->directory + "/" + kLabelerRules + "\n";
    }
    report += place_line(labeler, seat_late);
    report += "Order:\n";
    for (const RuleFile& rule : order) {
        report +=
            "  " + rule.name + "  " + rule.directory + (rule.masked ? " (disabled)" : "") + "\n";
    }
    if (labeler != nullptr && !labeler->masked) {
        report += "Content of " + labeler->directory + "/" + kLabelerRules + ":\n";
        report += labeler_rules_content ? *labeler_rules_content : "(unreadable)\n";
        // Ends unterminated content with a newline. Empty content adds none, since the heading
        // above already ends in one.
        if (!report.empty() && report.back() != '\n') {
            report += '\n';
        }
    }
    return report;
}

}  // namespace support
