// SPDX-License-Identifier: LGPL-2.1-or-later
// The shipped udev rules: their syntax checked against udev(7) (Debian 12's udevadm has no
// `verify`), and their effect worked out for the devices and events they must and must not
// touch: the labelers' access (70-qmr-labeler.rules) and the start of the metrics service on a
// labeler's arrival and removal (71-qmr-labeler-metrics.rules).
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One item of a rule line. read_pair fills it, check_pair judges it and evaluate acts on it. The
// strings are copies, so a Pair outlives the line it was read from. An empty attribute stands for
// missing braces and for empty ones alike.
struct Pair {
    std::string key;        // "ATTR", "MODE", ...
    std::string attribute;  // what is in braces, if anything
    std::string op;         // "==", "!=", "=", "+=", "-=", ":="
    std::string value;      // without the quotes
};

using Rule = std::vector<Pair>;

// The rules are filled even when errors is not empty: a line that breaks off halfway still leaves
// the pairs read before the break. An empty errors is therefore what tells that the rules are
// complete.
struct Parsed {
    std::vector<Rule> rules;
    std::vector<std::string> errors;
};

// Match keys take only == and !=, Assign keys only the assigning operators, and Both keys either
// kind.
enum class Use { Match, Assign, Both };

// attribute_optional counts only where attribute is true: RUN and TEST are accepted with and
// without braces, while ATTR without them is an error.
struct KeyInfo {
    Use use;
    bool attribute;  // takes {...}
    bool attribute_optional = false;
};

// The table is built on the first call and shared by later ones, so the returned reference stays
// valid. A key missing here is reported as unknown by check_pair, so a rule using a new key needs
// an entry first.
const std::map<std::string, KeyInfo>& keys() {
    static const std::map<std::string, KeyInfo> table{
        {"ACTION", {Use::Match, false}},    {"DEVPATH", {Use::Match, false}},
        {"KERNEL", {Use::Match, false}},    {"KERNELS", {Use::Match, false}},
        {"SUBSYSTEM", {Use::Match, false}}, {"SUBSYSTEMS", {Use::Match, false}},
        {"DRIVER", {Use::Match, false}},    {"DRIVERS", {Use::Match, false}},
        {"ATTRS", {Use::Match, true}},      {"TAGS", {Use::Match, false}},
        {"TEST", {Use::Match, true, true}}, {"PROGRAM", {Use::Match, false}},
        {"RESULT", {Use::Match, false}},    {"CONST", {Use::Match, true}},
        {"NAME", {Use::Both, false}},       {"SYMLINK", {Use::Both, false}},
        {"ATTR", {Use::Both, true}},        {"SYSCTL", {Use::Both, true}},
        {"ENV", {Use::Both, true}},         {"TAG", {Use::Both, false}},
        {"OWNER", {Use::Assign, false}},    {"GROUP", {Use::Assign, false}},
        {"MODE", {Use::Assign, false}},     {"SECLABEL", {Use::Assign, true}},
        {"RUN", {Use::Assign, true, true}}, {"LABEL", {Use::Assign, false}},
        {"GOTO", {Use::Assign, false}},     {"IMPORT", {Use::Assign, true}},
        {"OPTIONS", {Use::Assign, false}},
    };
    return table;
}

// The operators each assignment key takes, beyond the general rule.
bool assignment_allowed(const std::string& key, const std::string& op) {
    // check_pair asks this only for assigning operators on keys that may be assigned, so == and !=
    // do not arrive here.
    if (key == "LABEL" || key == "GOTO") {
        return op == "=";
    }
    if (key == "OWNER" || key == "GROUP" || key == "MODE") {
        return op == "=" || op == ":=";
    }
    // For the remaining keys only removal is restricted: TAG-= passes, RUN-= does not, and RUN+=
    // does.
    return op != "-=" || key == "TAG" || key == "SYMLINK";
}

// Appends a message for each mistake instead of stopping at the first, so one pair can yield
// several: MODE=="0666" is reported both as a match on an assignment key and as world-writable.
// Only an unknown key ends the check early, as there is no KeyInfo to judge it by.
void check_pair(const Pair& pair, std::vector<std::string>& errors, const std::string& where) {
    const auto found = keys().find(pair.key);
    if (found == keys().end()) {
        errors.push_back(where + ": unknown key " + pair.key);
        return;
    }
    const KeyInfo& info = found->second;
    if (pair.attribute.empty() && info.attribute && !info.attribute_optional) {
        errors.push_back(where + ": " + pair.key + " needs {attribute}");
    }
    if (!pair.attribute.empty() && !info.attribute) {
        errors.push_back(where + ": " + pair.key + " takes no {attribute}");
    }
    // Whatever is not a comparison counts as an assignment. read_pair lets no other operator
    // through, so the two kinds cover every pair that gets here.
    const bool match = pair.op == "==" || pair.op == "!=";
    if (match && info.use == Use::Assign) {
        errors.push_back(where + ": " + pair.key + " cannot be matched");
    } else if (!match && info.use == Use::Match) {
        errors.push_back(where + ": " + pair.key + " cannot be assigned");
    } else if (!match && !assignment_allowed(pair.key, pair.op)) {
        errors.push_back(where + ": " + pair.key + " does not take " + pair.op);
    }
    if (pair.key == "MODE") {
        const std::string& mode = pair.value;
        // Three octal digits, or four with a leading 0: "660" and "0660" pass, "1660" and "660a"
        // do not.
        const bool octal = (mode.size() == 3 || (mode.size() == 4 && mode[0] == '0')) &&
                           mode.find_first_not_of("01234567") == std::string::npos;
        // The digits are checked before std::stoi runs, which throws on text that does not start
        // with a number. The mask 02 is the write bit for others: 0666 ends in 6 (binary 110) and
        // is reported, 0664 ends in 4 (binary 100) and passes.
        if (!octal) {
            errors.push_back(where + ": MODE is not octal: " + pair.value);
        } else if ((std::stoi(pair.value, nullptr, 8) & 02) != 0) {
            errors.push_back(where + ": MODE lets everyone write: " + pair.value);
        }
    }
}

// Reads one `KEY{attr} OP "value"` from the front of `rest`, then the comma after it (`comma`)
// or the end of the line. False when the text is no such pair.
bool read_pair(std::string_view& rest, Pair& pair, bool& comma) {
    // Works on the caller's view through the reference, so each call moves the reading position
    // itself.
    const auto skip_blanks = [&rest] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
    };
    skip_blanks();
    // A key of no letters fails, and so does one that runs to the end of the text. The second
    // check guarantees a character after the key, which makes the rest.front() below valid.
    const std::size_t key_end = rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
    if (key_end == 0 || key_end == std::string_view::npos) {
        return false;
    }
    pair.key = rest.substr(0, key_end);
    rest.remove_prefix(key_end);
    if (rest.front() == '{') {
        const std::size_t close = rest.find('}');
        if (close == std::string_view::npos) {
            return false;
        }
        // Takes what lies between the braces: in {idVendor} the closing brace is at index 9, so 8
        // characters are taken from index 1.
        pair.attribute = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
    }
    skip_blanks();
    // "==" has to be tried before "=". Otherwise =="usb" would be taken as "=", and the second
    // equals sign would stand where the opening quote is expected.
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
        if (rest.starts_with(op)) {
            pair.op = op;
            break;
        }
    }
    // The operator is still empty only because the caller passes a fresh Pair. A reused one would
    // keep its old operator here, and its old attribute when the new key has no braces.
    if (pair.op.empty()) {
        return false;
    }
    rest.remove_prefix(pair.op.size());
    skip_blanks();
    if (rest.empty() || rest.front() != '"') {
        return false;
    }
    // Starts behind the opening quote. A backslash skips the character after it, so an escaped
    // quote does not end the value; the backslash itself stays in the stored text.
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '"') {
        end += rest[end] == '\\' ? 2 : 1;
    }
    // Greater is possible as well as equal: a backslash as the last character makes the step of 2
    // jump one past the end. Both mean that the closing quote is missing.
    if (end >= rest.size()) {
        return false;
    }
    pair.value = rest.substr(1, end - 1);
    rest.remove_prefix(end + 1);
    skip_blanks();
    comma = !rest.empty() && rest.front() == ',';
    if (comma) {
        rest.remove_prefix(1);
    }
    // A pair followed by more text without a comma is refused here, although its fields are
    // already filled. That is how SUBSYSTEM=="usb" MODE="0660" fails on its first pair.
    return comma || rest.empty();
}

// Joins continued lines, skips blank and comment lines, and turns each remaining one into a Rule
// by alternating read_pair and check_pair. Jumps are checked last, once all the labels are known,
// so their messages come after those about single pairs.
Parsed parse(const std::string& text) {
    Parsed parsed;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Kept apart because number moves on while continuation lines are joined: messages name
        // the line where the rule starts.
        const int first = number;
        // Repeats while the joined text still ends in a backslash, so a rule can span any number
        // of lines. If the input ends after a backslash, what was joined so far is still parsed.
        while (!line.empty() && line.back() == '\\') {
            line.pop_back();
            std::string more;
            if (!std::getline(in, more)) {
                break;
            }
            ++number;
            line += more;
        }
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(first);
        Rule rule;
        // A view into line, which must not change until the loop below is done with it.
        std::string_view rest = line;
        while (rest.find_first_not_of(" \t") != std::string_view::npos) {
            // read_pair moves rest even when it fails, so the start of the pair is kept for the
            // message.
            const std::string_view before = rest;
            Pair pair;
            bool comma = false;
            if (!read_pair(rest, pair, comma)) {
                parsed.errors.push_back(where + ": cannot read '" + std::string(before) + "'");
                // After a failure the position within the line is unknown, so the rest of the line
                // is given up and parsing goes on with the next one.
                break;
            }
            check_pair(pair, parsed.errors, where);
            rule.push_back(pair);
            // read_pair accepts a comma at the end of the text, since it cannot tell whether
            // another pair follows. Only here is it clear that nothing does.
            if (comma && rest.find_first_not_of(" \t") == std::string_view::npos) {
                parsed.errors.push_back(where + ": trailing comma");
            }
        }
        parsed.rules.push_back(rule);
    }
    // Every GOTO needs a LABEL after it.
    std::set<std::string> labels_after;
    // Walks from the last rule to the first, so the set holds the labels that stand further down.
    // A label placed before its GOTO is not in the set yet when the GOTO is reached, and the jump
    // is reported.
    for (auto rule = parsed.rules.rbegin(); rule != parsed.rules.rend(); ++rule) {
        for (const Pair& pair : *rule) {
            if (pair.key == "LABEL") {
                labels_after.insert(pair.value);
            } else if (pair.key == "GOTO" && labels_after.count(pair.value) == 0) {
                parsed.errors.push_back("GOTO without a LABEL after it: " + pair.value);
            }
        }
    }
    return parsed;
}

// The few device facts the rules look at, and what udev ends up assigning.
struct Device {
    // The case tables fill these by position: action, subsystem, devtype, vendor, product, then
    // bcd_device if wanted. The ids are written with their leading zeros, the form ATTR matches
    // compare with; kernel_product strips them.
    std::string action, subsystem, devtype, vendor, product;
    std::string bcd_device = "0100";
};

// An unset mode or group means that no rule assigned one. Tags are a set, so their order and
// repeats do not matter, but run is a list: a command queued twice differs from the same command
// queued once.
struct Outcome {
    std::optional<std::string> mode, group;
    std::set<std::string> tags;
    std::vector<std::string> run;
    bool operator==(const Outcome&) const = default;
};

// The kernel's PRODUCT of a USB device and of each of its interfaces: "%x/%x/%x" of idVendor,
// idProduct and bcdDevice, so no leading zeros ("1ad4/11/100").
std::string kernel_product(const Device& device) {
    const auto hex = [](const std::string& id) {
        const std::size_t first = id.find_first_not_of('0');
        // An id of zeros only would be stripped to nothing, so it becomes "0"; "0011" becomes
        // "11".
        return first == std::string::npos ? std::string("0") : id.substr(first);
    };
    return hex(device.vendor) + "/" + hex(device.product) + "/" + hex(device.bcd_device);
}

// Supplies the device's side of a comparison for evaluate. A rule that matches on another key
// needs a branch here first.
std::string value_of(const Pair& pair, const Device& device) {
    if (pair.key == "ACTION") {
        return device.action;
    }
    if (pair.key == "SUBSYSTEM") {
        return device.subsystem;
    }
    if (pair.key == "ENV" && pair.attribute == "DEVTYPE") {
        return device.devtype;
    }
    if (pair.key == "ENV" && pair.attribute == "PRODUCT") {
        return kernel_product(device);
    }
    // A removed device's sysfs attributes are gone: they match no pattern but "".
    if (pair.key == "ATTR" && pair.attribute == "idVendor") {
        return device.action == "remove" ? "" : device.vendor;
    }
    if (pair.key == "ATTR" && pair.attribute == "idProduct") {
        return device.action == "remove" ? "" : device.product;
    }
    // Marks the running test as failed but lets it go on, so a key without a branch cannot pass
    // for a plain mismatch. evaluate stops asking after a rule's first failed match, so a key
    // behind that one goes unreported for that device.
    ADD_FAILURE() << "the evaluation does not model " << pair.key << "{" << pair.attribute << "}";
    return "";
}

// udev's matching: shell patterns, "|" separating alternatives.
bool matches(const std::string& value, const std::string& patterns) {
    std::istringstream in(patterns);
    for (std::string pattern; std::getline(in, pattern, '|');) {
        if (fnmatch(pattern.c_str(), value.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// Applies the rules in file order, so later assignments override earlier ones. Each rule is gone
// through twice: first its matches, then, if they all hold, its assignments. The result starts
// empty, and a device that no rule touches gets Outcome{}.
Outcome evaluate(const std::vector<Rule>& rules, const Device& device) {
    Outcome outcome;
    std::optional<std::string> jump;
    for (const Rule& rule : rules) {
        // While a jump is pending, rules are skipped until one carries the label. That rule ends
        // the jump and is then evaluated like any other. A label that never comes would skip the
        // rest of the rules; parse reports that case.
        if (jump) {
            const bool lands = std::any_of(rule.begin(), rule.end(), [&](const Pair& pair) {
                return pair.key == "LABEL" && pair.value == *jump;
            });
            if (!lands) {
                continue;
            }
            jump.reset();
        }
        // Stays true for a rule without any match, such as a lone LABEL, so its assignments apply
        // to every device that reaches it.
        bool all = true;
        for (const Pair& pair : rule) {
            if (pair.op == "==" || pair.op == "!=") {
                // One comparison serves both operators: for SUBSYSTEM!="usb" on a tty device the
                // match is false, the wanted result is false too, and the condition holds.
                all = all && matches(value_of(pair, device), pair.value) == (pair.op == "==");
            }
        }
        if (!all) {
            continue;
        }
        for (const Pair& pair : rule) {
            if (pair.key == "MODE") {
                outcome.mode = pair.value;
            } else if (pair.key == "GROUP") {
                outcome.group = pair.value;
            } else if (pair.key == "TAG" && pair.op == "+=") {
                outcome.tags.insert(pair.value);
            } else if (pair.key == "RUN") {
                // Any operator but += replaces the list, dropping commands that earlier rules
                // queued.
                if (pair.op != "+=") {
                    outcome.run.clear();
                }
                outcome.run.push_back(pair.value);
            } else if (pair.key == "GOTO") {
                // Takes effect from the next rule on; the remaining pairs of this rule still
                // apply.
                jump = pair.value;
            }
        }
    }
    return outcome;
}

// A file that cannot be opened reads as empty text, so the one check covers missing and empty
// files. It does not stop the test; the path is in the message.
std::string text_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << path;
    return text.str();
}

std::string rules_text() {
    return text_of(QMR_UDEV_RULES);
}

std::string metrics_rules_text() {
    return text_of(QMR_METRICS_UDEV_RULES);
}

std::string base_name(const std::string& path) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // returned.
    return path.substr(path.find_last_of('/') + 1);
}

TEST(UdevRules, FileParsesAsUdevRules) {
    const Parsed parsed = parse(rules_text());
    EXPECT_TRUE(parsed.errors.empty()) << testing::PrintToString(parsed.errors);
    // A file holding nothing but comments would parse without errors; the lower bound on the rules
    // catches that.
    EXPECT_GE(parsed.rules.size(), 4U);
}

TEST(UdevRules, MetricsFileParsesAsUdevRules) {
    const Parsed parsed = parse(metrics_rules_text());
    EXPECT_TRUE(parsed.errors.empty()) << testing::PrintToString(parsed.errors);
    EXPECT_GE(parsed.rules.size(), 4U);
}

// The uaccess tag has to be set before the seat rules act on it, and udev goes by file name. Plain
// string comparison gives that order: "70-" sorts before "71-" at the second character.
TEST(UdevRules, SortsBeforeTheSeatRulesThatApplyUaccess) {
    const std::string name = base_name(QMR_UDEV_RULES);
    EXPECT_LT(name, "71-seat.rules");
    EXPECT_LT(name, "73-seat-late.rules");
    EXPECT_TRUE(name.ends_with(".rules"));
}

// udev reads the rules of all its directories in the order of their file names: the metrics
// are written once the labeler has the access they report.
TEST(UdevRules, MetricsRuleSortsAfterTheAccessRule) {
    const std::string name = base_name(QMR_METRICS_UDEV_RULES);
    EXPECT_GT(name, base_name(QMR_UDEV_RULES));
    EXPECT_TRUE(name.ends_with(".rules"));
}

// name becomes part of the test's name, so it must be unique within its table and hold only
// letters, digits and underscores, as GoogleTest demands. The same goes for DeviceCase and
// EventCase.
struct BadRule {
    std::string name;
    std::string text;
    std::string error;  // a part of the expected message
};

class RuleChecker : public testing::TestWithParam<BadRule> {};

// The checker itself catches the mistakes it is there for.
TEST_P(RuleChecker, RejectsTheMistake) {
    const Parsed parsed = parse(GetParam().text);
    // ASSERT rather than EXPECT, because front() below needs at least one element.
    ASSERT_FALSE(parsed.errors.empty());
    // Only the first message is compared, so a case's text must raise its intended mistake before
    // any other.
    EXPECT_NE(parsed.errors.front().find(GetParam().error), std::string::npos)
        << parsed.errors.front();
}

// Each text reaches a different check. In Unquoted, read_pair gets through key, braces and
// operator and then finds a 1 where the quote should be. In NotOctal, "660a" has four characters
// but no leading 0. In GotoNowhere, the label that follows has another name than the jump's
// target.
const BadRule kRuleCheckerCases[] = {
    BadRule{"Unquoted", "ATTR{idVendor}==1ad4, MODE=\"0660\"\n", "cannot read"},
    BadRule{"UnknownKey", "VENDOR==\"1ad4\", MODE=\"0660\"\n", "unknown key VENDOR"},
    BadRule{"AssignmentToAMatchKey", "SUBSYSTEM=\"usb\", MODE=\"0660\"\n",
            "SUBSYSTEM cannot be assigned"},
    BadRule{"MatchOnAnAssignmentKey", "SUBSYSTEM==\"usb\", MODE==\"0660\"\n",
            "MODE cannot be matched"},
    BadRule{"WorldWritable", "SUBSYSTEM==\"usb\", MODE=\"0666\"\n", "everyone write"},
    BadRule{"NotOctal", "SUBSYSTEM==\"usb\", MODE=\"660a\"\n", "not octal"},
    BadRule{"AttributeMissing", "ATTR==\"1ad4\", MODE=\"0660\"\n", "needs {attribute}"},
    BadRule{"GroupAppended", "SUBSYSTEM==\"usb\", GROUP+=\"plugdev\"\n", "does not take +="},
    BadRule{"TrailingComma", "SUBSYSTEM==\"usb\", MODE=\"0660\",\n", "trailing comma"},
    BadRule{"MissingComma", "SUBSYSTEM==\"usb\" MODE=\"0660\"\n", "cannot read"},
    BadRule{"GotoNowhere", "SUBSYSTEM!=\"usb\", GOTO=\"end\"\nLABEL=\"elsewhere\"\n",
            "GOTO without a LABEL"}};

INSTANTIATE_TEST_SUITE_P(Mistakes, RuleChecker, testing::ValuesIn(kRuleCheckerCases),
                         [](const testing::TestParamInfo<BadRule>& param) {
                             return param.param.name;
                         });

// The counterpart to the mistakes: the comment and the blank line must yield no rule, and the two
// joined lines a single rule with three pairs.
TEST(RuleChecker, AcceptsContinuationLinesAndComments) {
    const Parsed parsed =
        parse("# a comment\n\n  SUBSYSTEM==\"usb\", \\\n  TAG+=\"uaccess\", MODE=\"0640\"\n");
    EXPECT_TRUE(parsed.errors.empty()) << testing::PrintToString(parsed.errors);
    ASSERT_EQ(parsed.rules.size(), 1U);
    EXPECT_EQ(parsed.rules[0].size(), 3U);
}

// granted false asks for more than a missing grant: the device must come out untouched.
struct DeviceCase {
    std::string name;
    Device device;
    bool granted;
};

class RuleEffect : public testing::TestWithParam<DeviceCase> {};

TEST_P(RuleEffect, GrantsTheLabelersAndNothingElse) {
    const Outcome outcome = evaluate(parse(rules_text()).rules, GetParam().device);
    // In member order: mode, group, tags, and no commands to run.
    const Outcome granted{"0660", "plugdev", {"uaccess"}, {}};
    EXPECT_EQ(outcome == granted, GetParam().granted)
        << outcome.mode.value_or("-") << " " << outcome.group.value_or("-") << " "
        << testing::PrintToString(outcome.tags);
    // Differing from the full grant is not enough. A rule that set just the mode or the tag on a
    // foreign device would get past the first check and fail here.
    if (!GetParam().granted) {
        EXPECT_EQ(outcome, Outcome{});
    }
}

// The refused devices are mostly near misses, one fact away from a labeler. MixedIds joins one
// labeler's vendor to another's product, so it fails rules that check the two ids independently. A
// change event must keep the grant, while a removal must assign nothing.
const DeviceCase kRuleEffectCases[] = {
    DeviceCase{"Aps", {"add", "usb", "usb_device", "1ad4", "0011"}, true},
    DeviceCase{"Prt", {"add", "usb", "usb_device", "2aaf", "5562"}, true},
    DeviceCase{"Gebe", {"add", "usb", "usb_device", "19db", "4fdd"}, true},
    DeviceCase{"ApsOnChange", {"change", "usb", "usb_device", "1ad4", "0011"}, true},
    DeviceCase{"ApsRemoved", {"remove", "usb", "usb_device", "1ad4", "0011"}, false},
    DeviceCase{"ApsInterface", {"add", "usb", "usb_interface", "1ad4", "0011"}, false},
    DeviceCase{"OtherProductOfTheVendor", {"add", "usb", "usb_device", "1ad4", "0012"}, false},
    DeviceCase{"MixedIds", {"add", "usb", "usb_device", "2aaf", "0011"}, false},
    DeviceCase{"OtherSubsystem", {"add", "tty", "", "1ad4", "0011"}, false},
    DeviceCase{"Unrelated", {"add", "usb", "usb_device", "046d", "c52b"}, false}};

INSTANTIATE_TEST_SUITE_P(Devices, RuleEffect, testing::ValuesIn(kRuleEffectCases),
                         [](const testing::TestParamInfo<DeviceCase>& param) {
                             return param.param.name;
                         });

// What the metrics rule runs for an event that concerns a labeler; the unit is the one shipped
// beside the rule.
const std::string kStartMetrics = "/bin/systemctl --no-block start qmr-labeler-metrics.service";

TEST(MetricsRule, StartsTheServiceShippedBesideIt) {
    const std::string rules = QMR_METRICS_UDEV_RULES;
    // Builds the unit's path from the directory of the rules file and the last word of the
    // command, so renaming the unit in only one place fails the test.
    const std::string unit = rules.substr(0, rules.find_last_of('/') + 1) +
                             kStartMetrics.substr(kStartMetrics.find_last_of(' ') + 1);
    EXPECT_FALSE(text_of(unit).empty());
}

struct EventCase {
    std::string name;
    Device device;
    bool starts;  // the metrics service, once
};

class MetricsRuleEffect : public testing::TestWithParam<EventCase> {};

// Compares the whole outcome, so the metrics rules may neither queue the command twice nor set a
// mode, group or tag of their own.
TEST_P(MetricsRuleEffect, StartsTheServiceOnALabelersArrivalAndRemoval) {
    const Outcome outcome = evaluate(parse(metrics_rules_text()).rules, GetParam().device);
    Outcome expected;
    if (GetParam().starts) {
        expected.run = {kStartMetrics};
    }
    EXPECT_EQ(outcome, expected) << testing::PrintToString(outcome.run) << " "
                                 << outcome.mode.value_or("-") << " "
                                 << testing::PrintToString(outcome.tags);
}

// OtherFirmwareRelease gives the product string "2aaf/5562/213", so the rule must leave the last
// part open. ProductWithTheApsDigits gives "1ad4/1100/100", which a loose pattern like "1ad4/11*"
// would catch. The interface cases carry a labeler's PRODUCT too, so only the device type keeps
// them from starting the service again.
const EventCase kMetricsRuleEffectCases[] = {
    EventCase{"ApsAdded", {"add", "usb", "usb_device", "1ad4", "0011"}, true},
    EventCase{"PrtAdded", {"add", "usb", "usb_device", "2aaf", "5562"}, true},
    EventCase{"GebeAdded", {"add", "usb", "usb_device", "19db", "4fdd"}, true},
    EventCase{"ApsRemoved", {"remove", "usb", "usb_device", "1ad4", "0011"}, true},
    EventCase{"PrtRemoved", {"remove", "usb", "usb_device", "2aaf", "5562"}, true},
    EventCase{"GebeRemoved", {"remove", "usb", "usb_device", "19db", "4fdd"}, true},
    EventCase{"OtherFirmwareRelease", {"add", "usb", "usb_device", "2aaf", "5562", "0213"}, true},
    EventCase{"ApsChanged", {"change", "usb", "usb_device", "1ad4", "0011"}, false},
    EventCase{"ApsBound", {"bind", "usb", "usb_device", "1ad4", "0011"}, false},
    EventCase{"PrtInterfaceAdded", {"add", "usb", "usb_interface", "2aaf", "5562"}, false},
    EventCase{"PrtInterfaceRemoved", {"remove", "usb", "usb_interface", "2aaf", "5562"}, false},
    EventCase{"OtherProductOfTheVendor", {"add", "usb", "usb_device", "1ad4", "0110"}, false},
    EventCase{"ProductWithTheApsDigits", {"remove", "usb", "usb_device", "1ad4", "1100"}, false},
    EventCase{"MixedIds", {"add", "usb", "usb_device", "2aaf", "0011"}, false},
    EventCase{"OtherSubsystem", {"add", "tty", "", "1ad4", "0011"}, false},
    EventCase{"Unrelated", {"remove", "usb", "usb_device", "046d", "c52b"}, false}};

INSTANTIATE_TEST_SUITE_P(Events, MetricsRuleEffect, testing::ValuesIn(kMetricsRuleEffectCases),
                         [](const testing::TestParamInfo<EventCase>& param) {
                             return param.param.name;
                         });

// The evaluation itself: a rule that matched the ids by their sysfs attributes would miss the
// removal, and one written with the ids' leading zeros would never match the kernel's PRODUCT.
TEST(MetricsRuleModel, AttributesAreGoneOnRemovalAndProductHasNoLeadingZeros) {
    // Looks only at whether a command was queued; parse errors are not checked here.
    const auto runs = [](const std::string& rule, const Device& device) {
        return !evaluate(parse(rule).rules, device).run.empty();
    };
    const std::string by_attributes =
        "ATTR{idVendor}==\"1ad4\", ATTR{idProduct}==\"0011\", RUN+=\"/bin/true\"\n";
    EXPECT_TRUE(runs(by_attributes, {"add", "usb", "usb_device", "1ad4", "0011"}));
    // The same rule as in the line above: on removal value_of returns an empty string for both
    // ids, which "1ad4" does not match.
    EXPECT_FALSE(runs(by_attributes, {"remove", "usb", "usb_device", "1ad4", "0011"}));
    // The device's PRODUCT is "1ad4/11/100", so a pattern asking for "0011" in the middle finds
    // nothing even on arrival.
    EXPECT_FALSE(runs("ENV{PRODUCT}==\"1ad4/0011/*\", RUN+=\"/bin/true\"\n",
                      {"add", "usb", "usb_device", "1ad4", "0011"}));
    EXPECT_EQ(kernel_product({"add", "usb", "usb_device", "2aaf", "5562", "0002"}), "2aaf/5562/2");
}

}  // namespace
