// SPDX-License-Identifier: LGPL-2.1-or-later
// Which rule file of the labelers udev applies, and whether it comes before the seat's
// uaccess rule: the directories' precedence, one directory reached twice, a file disabled by a
// link to /dev/null, no file at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udev_rules_order.h"

namespace {

using support::RulesDirectory;

// The masked names are those linked to /dev/null. They have to be among the names as well, as in
// the disabled case below, because the link is still a file of that directory.
RulesDirectory dir(const char* path, std::vector<std::string> names,
                   std::vector<std::string> masked = {}) {
    return RulesDirectory{path, std::nullopt, std::move(names), std::move(masked)};
}

// The lists stay empty because the files are given once, under the directory it stands for.
// Listing them here too would describe the same files twice.
RulesDirectory same(const char* path, const char* as) {
    return RulesDirectory{path, std::string(as), {}, {}};
}

struct RulesCase {
    const char* name;
    // Highest precedence first: of two files with the same name, the one in the earlier directory
    // counts.
    std::vector<RulesDirectory> directories;
    // Each expected line of the report, in order (other lines may come between them).
    std::vector<std::string> lines;
    // Texts that may not occur anywhere in the report, not even as part of a line.
    std::vector<std::string> absent;
};

class UdevRules : public testing::TestWithParam<RulesCase> {};

TEST_P(UdevRules, ReportSaysWhatIsInEffectAndWhere) {
    // The same rule text is passed in each case, even where no rule is in effect. The cases
    // without one then check that the report leaves out its content.
    const std::string report =
        support::udev_rules_report(GetParam().directories, std::string("ACTION==\"add\"\n"));
    std::size_t at = 0;
    for (const std::string& line : GetParam().lines) {
        // The added newline makes the match reach the end of a line, so an expected line cannot
        // pass as the beginning of a longer one, such as an entry without its (disabled).
        const std::size_t found = report.find(line + "\n", at);
        // Stops at the first line not found, since the position for the next search would be
        // meaningless.
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << report;
        // The next search starts behind this match, which is what enforces the order of the lines.
        at = found + line.size();
    }
    for (const std::string& text : GetParam().absent) {
        EXPECT_EQ(report.find(text), std::string::npos) << text << "\nin:\n" << report;
    }
}

// The order of effect goes by file name across the directories: 10-local from /etc comes before
// 73-seat-late from /usr/lib, and 99-late from /lib ends the list. The file linked to /dev/null in
// /etc still hides the one in /usr/lib, so the rule is off rather than taken from there. No
// statement about 73-seat-late may follow in that case, as there is no rule to place before it.
const RulesCase kRulesCases[] = {
    {"PackagedBeforeSeatLate",
     {dir("/etc/udev/rules.d", {}), dir("/run/udev/rules.d", {}),
      dir("/usr/lib/udev/rules.d",
          {"50-udev-default.rules", "70-qmr-labeler.rules", "73-seat-late.rules"}),
      same("/lib/udev/rules.d", "/usr/lib/udev/rules.d")},
     {"  /lib/udev/rules.d (the same directory as /usr/lib/udev/rules.d)",
      "In effect: /usr/lib/udev/rules.d/70-qmr-labeler.rules",
      "Before 73-seat-late.rules: yes, so the uaccess tag it sets gives the seat's user access.",
      "  50-udev-default.rules  /usr/lib/udev/rules.d",
      "  70-qmr-labeler.rules  /usr/lib/udev/rules.d",
      "  73-seat-late.rules  /usr/lib/udev/rules.d",
      "Content of /usr/lib/udev/rules.d/70-qmr-labeler.rules:", "ACTION==\"add\""},
     {}},
    {"EtcWinsAndSortsByName",
     {dir("/etc/udev/rules.d", {"70-qmr-labeler.rules", "10-local.rules"}),
      dir("/run/udev/rules.d", {"70-qmr-labeler.rules"}),
      dir("/usr/lib/udev/rules.d", {"70-qmr-labeler.rules", "73-seat-late.rules"}),
      dir("/lib/udev/rules.d", {"99-late.rules"})},
     {"In effect: /etc/udev/rules.d/70-qmr-labeler.rules", "  10-local.rules  /etc/udev/rules.d",
      "  70-qmr-labeler.rules  /etc/udev/rules.d", "  73-seat-late.rules  /usr/lib/udev/rules.d",
      "  99-late.rules  /lib/udev/rules.d"},
     {"70-qmr-labeler.rules  /run", "70-qmr-labeler.rules  /usr"}},
    {"DisabledByALinkToDevNull",
     {dir("/etc/udev/rules.d", {"70-qmr-labeler.rules"}, {"70-qmr-labeler.rules"}),
      dir("/usr/lib/udev/rules.d", {"70-qmr-labeler.rules", "73-seat-late.rules"})},
     {"In effect: none, /etc/udev/rules.d/70-qmr-labeler.rules links to /dev/null and so "
      "disables the rule.",
      "  70-qmr-labeler.rules  /etc/udev/rules.d (disabled)"},
     {"Content of", "Before 73-seat-late.rules"}},
    {"NoRuleFile",
     {dir("/etc/udev/rules.d", {}), dir("/usr/lib/udev/rules.d", {"73-seat-late.rules"})},
     {"In effect: no 70-qmr-labeler.rules in any of them: the labelers' nodes keep the kernel's "
      "modes, and only root may write them."},
     {"Content of"}},
    {"NoSeatLate",
     {dir("/usr/lib/udev/rules.d", {"70-qmr-labeler.rules"})},
     {"Before 73-seat-late.rules: no such file is in effect, so nothing turns a uaccess tag "
      "into access; the group the rule grants counts."},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Systems, UdevRules, testing::ValuesIn(kRulesCases),
                         [](const testing::TestParamInfo<RulesCase>& param) {
                             return param.param.name;
                         });

// A name that sorts after 73 by its bytes, though its number is smaller: udev compares names.
TEST(UdevRules, AfterSeatLateByName) {
    // The first byte decides: 7 is 0x37 and 8 is 0x38, so 73 comes first, although 8 is the
    // smaller number. A labeler rule named with a bare 8 would therefore run too late for the
    // seat's rule.
    const std::vector<RulesDirectory> directories = {
        dir("/usr/lib/udev/rules.d", {"73-seat-late.rules", "8-early.rules"})};
    const std::vector<support::RuleFile> order = support::rules_in_effect(directories);
    ASSERT_EQ(order.size(), 2U);
    EXPECT_EQ(order[0].name, "73-seat-late.rules");
    EXPECT_EQ(order[1].name, "8-early.rules");
}

}  // namespace
