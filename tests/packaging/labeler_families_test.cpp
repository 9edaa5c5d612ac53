// SPDX-License-Identifier: LGPL-2.1-or-later
// The files that name the labeler families without being able to include their table: the udev
// rules (the access and the metrics), the bash completion, the AppStream file, the Debian postinst,
// the man page, the Ansible collection and the C programs that open a labeler. Each is read in its
// own format and held to the table: every row present, no other id or kind, and no id of a labeler
// vendor outside the entries that were read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "labeler_families.h"

namespace {

using Lines = std::vector<std::string>;
using Texts = std::vector<std::string>;

// ---- What the table says, as the files write it ----

std::string hex4(std::uint16_t value) {
    // Four digits and the closing NUL, which is all a 16-bit value needs. Leading zeros are kept:
    // 0x11 gives "0011".
    char text[5];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

// The common form for comparing ids. Readers of files with another spelling, such as the modalias
// or the kernel's PRODUCT, turn what they find into this one.
std::string id_text(const qmr::LabelerFamily& family) {
    return hex4(family.vendor_id) + ":" + hex4(family.product_id);
}

// The texts `of` gives for the rows that `keep` lets through, in the table's order, each once.
Texts table_texts(
    const std::function<std::string(const qmr::LabelerFamily&)>& of,
    const std::function<bool(const qmr::LabelerFamily&)>& keep = [](const qmr::LabelerFamily&) {
        return true;
    }) {
    Texts texts;
    for (const qmr::LabelerFamily& family : qmr::kLabelerFamilies) {
        const std::string text = of(family);
        // Families may share a vendor, a product or a gate. Without the search a shared text would
        // be expected twice, and differences() would report it twice when a file lacks it.
        if (keep(family) && std::find(texts.begin(), texts.end(), text) == texts.end()) {
            texts.push_back(text);
        }
    }
    return texts;
}

Texts table_ids() {
    return table_texts(id_text);
}
Texts table_vendors() {
    return table_texts([](const qmr::LabelerFamily& family) { return hex4(family.vendor_id); });
}
Texts table_products() {
    return table_texts([](const qmr::LabelerFamily& family) { return hex4(family.product_id); });
}
Texts table_names() {
    return table_texts([](const qmr::LabelerFamily& family) { return std::string(family.name); });
}
Texts table_names_with_ids() {
    return table_texts([](const qmr::LabelerFamily& family) {
        return std::string(family.name) + " " + id_text(family);
    });
}
// A firmware gate of the families that have it (0: none), as the number it is.
Texts gate_revisions(const std::function<std::int32_t(const qmr::FirmwareGates&)>& gate) {
    // The filter drops the gates of 0, so no file is expected to give a 0. The rest become decimal
    // text, such as "16", because python_number() hands over the digits as they are written.
    return table_texts(
        [gate](const qmr::LabelerFamily& family) { return std::to_string(gate(family.gates)); },
        [gate](const qmr::LabelerFamily& family) { return gate(family.gates) != 0; });
}
Texts head_width_revisions() {
    return gate_revisions([](const qmr::FirmwareGates& gates) { return gates.head_width; });
}
Texts head_width_read_back_revisions() {
    return gate_revisions(
        [](const qmr::FirmwareGates& gates) { return gates.head_width_read_back; });
}
Texts vendor_library_ids() {
    return table_texts(id_text, [](const qmr::LabelerFamily& family) {
        return family.backend == qmr::Backend::VendorLibrary;
    });
}

// ---- Reading the files ----

enum class Comments { Hash, Xml, None };

Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    // getline() takes the newline off, and a newline at the end of the text adds no empty line.
    // Index i in the result is line i + 1 in the messages and in lines_read.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The file's lines with its comments blanked; line numbers stay those of the file.
Lines without_comments(const std::string& text, Comments comments) {
    std::string kept = text;
    if (comments == Comments::Xml) {
        // Each comment is overwritten with spaces while its newlines stay, so the lines keep their
        // numbers. A comment that is never closed runs to the end of the text. The search goes on
        // from the end of the comment just blanked.
        for (std::size_t start = kept.find("<!--"); start != std::string::npos;
             start = kept.find("<!--", start)) {
            const std::size_t close = kept.find("-->", start);
            const std::size_t end = close == std::string::npos ? kept.size() : close + 3;
            std::replace_if(
                kept.begin() + static_cast<std::ptrdiff_t>(start),
                kept.begin() + static_cast<std::ptrdiff_t>(end), [](char c) { return c != '\n'; },
                ' ');
            start = end;
        }
    }
    Lines lines = lines_of(kept);
    // Blanks a line when # is its first character after spaces and tabs. A # further on stays,
    // with the text behind it, since it may belong to a string or a value.
    if (comments == Comments::Hash) {
        for (std::string& line : lines) {
            const std::size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line[first] == '#') {
                line.clear();
            }
        }
    }
    return lines;
}

// What a file was read as: its entries in the file's order, what could not be read, and the
// lines (from 1) the reading accounted for.
struct Reading {
    Texts entries;
    Texts problems;
    std::set<std::size_t> lines_read;
};

using Reader = std::function<Reading(const Lines&)>;

bool is_hex4(const std::string& text) {
    // The whole text must fit, so "11", "01ad4" and "1AD4" are all refused.
    static const std::regex hex("[0-9a-f]{4}");
    return std::regex_match(text, hex);
}

std::string lowercase(std::string text) {
    // tolower() is undefined for negative values, which a plain char can have; hence the unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Texts words_of(const std::string& text) {
    Texts words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Collects the first group of each match, from left to right, so the pattern must have a group.
Texts all_captures(const std::string& text, const std::regex& pattern) {
    Texts captures;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern);
         match != std::sregex_iterator(); ++match) {
        captures.push_back((*match)[1].str());
    }
    return captures;
}

std::string line_label(std::size_t number) {
    return "line " + std::to_string(number);
}

// The rules that grant a device: one ATTR{idVendor}=="xxxx", ATTR{idProduct}=="xxxx" pair a
// rule, in lowercase as sysfs writes them (udev compares the text). A rule may go on over
// lines ending in a backslash.
Reading udev_grants(const Lines& lines) {
    static const std::regex vendor(R"re(ATTRS?\{idVendor\}=="([^"]*)")re");
    static const std::regex product(R"re(ATTRS?\{idProduct\}=="([^"]*)")re");
    Reading reading;
    // Each turn takes one rule, which may span several lines: first and last are the indexes of
    // its first and last line, and the next turn starts behind last.
    for (std::size_t first = 0; first < lines.size();) {
        std::string rule;
        std::size_t last = first;
        for (;; ++last) {
            rule += lines[last];
            // The test for an empty rule guards back(). The test for the last line ends a rule
            // whose final backslash has nothing after it, before lines[last] could run past the
            // end.
            if (rule.empty() || rule.back() != '\\' || last + 1 == lines.size()) {
                break;
            }
            rule.pop_back();
        }
        // A rule that names either attribute counts as a grant, even if the value or the operator
        // is not in the expected form. It then becomes an entry or a problem, but is not passed
        // over.
        if (rule.find("idVendor") != std::string::npos ||
            rule.find("idProduct") != std::string::npos) {
            const Texts vendors = all_captures(rule, vendor);
            const Texts products = all_captures(rule, product);
            // Exactly one of each is required. A rule with the vendor alone would cover all of
            // that vendor's devices, and with two vendors or two products it would be unclear
            // which ids belong together.
            if (vendors.size() == 1 && products.size() == 1 && is_hex4(vendors[0]) &&
                is_hex4(products[0])) {
                reading.entries.push_back(vendors[0] + ":" + products[0]);
            } else {
                reading.problems.push_back(
                    line_label(first + 1) +
                    " is no single ATTR{idVendor}==\"xxxx\", ATTR{idProduct}==\"xxxx\" pair of "
                    "lowercase ids: " +
                    rule);
            }
            for (std::size_t line = first; line <= last; ++line) {
                reading.lines_read.insert(line + 1);
            }
        }
        first = last + 1;
    }
    return reading;
}

// The rules that match a device by the kernel's PRODUCT, as the metrics rule does (the sysfs
// attributes are gone when a device is removed): ENV{PRODUCT}=="vendor/product/*", the ids in
// the kernel's "%x", lowercase without leading zeros, any bcdDevice.
Reading udev_products(const Lines& lines) {
    static const std::regex matched(R"re(ENV\{PRODUCT\}=="([^"]*)")re");
    // Either a lone 0 or up to four digits that do not begin with 0, so "11" fits and "0011" does
    // not. The part for bcdDevice must be a literal *, so a rule for one firmware, such as
    // 2aaf/5562/100, is a problem.
    static const std::regex product("([1-9a-f][0-9a-f]{0,3}|0)/([1-9a-f][0-9a-f]{0,3}|0)/\\*");
    Reading reading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& value : all_captures(lines[i], matched)) {
            std::smatch match;
            if (std::regex_match(value, match, product)) {
                const auto padded = [](const std::string& id) {
                    return std::string(4 - id.size(), '0') + id;
                };
                reading.entries.push_back(padded(match[1].str()) + ":" + padded(match[2].str()));
            } else {
                reading.problems.push_back(line_label(i + 1) + ": PRODUCT " + value +
                                           " is not vendor/product/* as the kernel writes them "
                                           "(lowercase hex, no leading zeros)");
            }
            reading.lines_read.insert(i + 1);
        }
    }
    return reading;
}

// The words the completion offers after `option`: the compgen -W list of its case.
Reader completion_words(const std::string& option) {
    return [option](const Lines& lines) {
        // Built on each call and not static: the readers for all options share this lambda's body,
        // so a static would keep the pattern of whichever option ran first. The option must be the
        // last name before the closing bracket, as in "-V | --vendor)".
        const std::regex case_line("(^|[\\s|(])" + option + "[\\s|]*\\)");
        static const std::regex offered("compgen -W '([^']*)'");
        Reading reading;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!std::regex_search(lines[i], case_line)) {
                continue;
            }
            // Looks from the line after the label up to the one with ";;", so the list of the next
            // case is not taken for this one. The first list found ends the reading.
            for (std::size_t j = i + 1;
                 j < lines.size() && lines[j].find(";;") == std::string::npos; ++j) {
                std::smatch match;
                if (std::regex_search(lines[j], match, offered)) {
                    for (const std::string& word : words_of(match[1].str())) {
                        // A malformed word is kept as an entry as well as reported, so the
                        // comparison with the table also shows it as unknown.
                        reading.entries.push_back(word);
                        if (!is_hex4(word)) {
                            reading.problems.push_back(line_label(j + 1) + " offers " + word +
                                                       ", no lowercase id of four hex digits");
                        }
                    }
                    reading.lines_read.insert(j + 1);
                    return reading;
                }
            }
            // The label was found but its case has no list. This ends the reading at once, so a
            // later case with the same label is not tried.
            reading.problems.push_back("the case for " + option + " offers no compgen -W list");
            return reading;
        }
        reading.problems.push_back("no case for " + option);
        return reading;
    };
}

// AppStream's modalias provides, usb:vVVVVpPPPPd* with the kernel's uppercase hex.
Reading modaliases(const Lines& lines) {
    static const std::regex provided("<modalias>([^<]*)</modalias>");
    // Uppercase digits are required here although the table's texts are lowercase; the spelling is
    // checked first and the ids converted afterwards.
    static const std::regex usb("usb:v([0-9A-F]{4})p([0-9A-F]{4})d\\*");
    Reading reading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& alias : all_captures(lines[i], provided)) {
            std::smatch match;
            if (std::regex_match(alias, match, usb)) {
                // usb:v1AD4p0011d* becomes 1ad4:0011.
                reading.entries.push_back(lowercase(match[1].str() + ":" + match[2].str()));
            } else {
                reading.problems.push_back(line_label(i + 1) + ": modalias " + alias +
                                           " is not usb:vXXXXpXXXXd* in uppercase hex");
            }
            reading.lines_read.insert(i + 1);
        }
    }
    return reading;
}

// The vendors whose attached devices postinst has udev look at again.
Reading postinst_vendors(const Lines& lines) {
    // The list ends at the semicolon in front of do. Its words are not checked for their form,
    // because one that is no vendor of the table is reported by differences() anyway.
    static const std::regex loop("for vendor in ([^;]*);");
    Reading reading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (std::regex_search(lines[i], match, loop)) {
            for (const std::string& word : words_of(match[1].str())) {
                reading.entries.push_back(word);
            }
            // Marks the loop's line alone. A vendor id written elsewhere, such as in a udevadm
            // call of its own, is left for stray_vendor_ids() to find.
            reading.lines_read.insert(i + 1);
        }
    }
    // Without this problem, a changed script would show up merely as a list of lacking vendors,
    // with no hint that the loop itself was not recognised.
    if (reading.lines_read.empty()) {
        reading.problems.push_back("no `for vendor in ...;` loop");
    }
    return reading;
}

// Keeps the text together with its lines, counted from 1 and both included, so that a reader can
// enter the whole span in lines_read.
struct Literal {
    std::string text;  // from the opening bracket to the closing one
    std::size_t first_line = 0;
    std::size_t last_line = 0;
};

// The bracketed literal of a module-level assignment `name = ...`.
std::optional<Literal> python_literal(const Lines& lines, const std::string& name) {
    // The anchor limits this to assignments at the start of a line, and name goes into the pattern
    // unescaped, so it must be a plain identifier.
    const std::regex assignment("^" + name + "\\s*=\\s*");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_search(lines[i], match, assignment)) {
            continue;
        }
        Literal literal{"", i + 1, i + 1};
        int depth = 0;
        std::string rest = match.suffix().str();
        // Walks on over the lines until the opening bracket is closed. rest is first what follows
        // the equals sign, then each next line in full.
        for (std::size_t j = i;; rest = lines[j]) {
            for (const char c : rest) {
                const bool opening = c == '(' || c == '[' || c == '{';
                // At depth 0 nothing but an opening bracket is accepted, so a value such as
                // PRT_IDS gives no literal. Brackets are counted without regard to their kind or
                // to quotes; the strings in the literal must therefore hold none.
                if (depth == 0 && !opening) {
                    return std::nullopt;  // not a bracketed literal
                }
                literal.text += c;
                depth += opening ? 1 : 0;
                depth -= (c == ')' || c == ']' || c == '}') ? 1 : 0;
                if (depth == 0) {
                    literal.last_line = j + 1;
                    return literal;
                }
            }
            literal.text += '\n';
            // The lines ran out before the bracket closed. j is raised and tested here, before the
            // loop header reads lines[j].
            if (++j == lines.size()) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// What is left of a literal's inside once `entry` has been taken out: nothing but the commas
// and spaces between the entries, in a literal that was read whole.
std::optional<std::string> unread_part(const std::string& inside, const std::regex& entry) {
    // In KIND_IDS, an entry "PRT": PRT_IDS does not fit the pattern and leaves "PRT":PRT_IDS,
    // which the caller reports. A comma after the last entry leaves nothing.
    std::string rest = std::regex_replace(inside, entry, "");
    rest.erase(std::remove_if(rest.begin(), rest.end(),
                              [](unsigned char c) { return c == ',' || std::isspace(c) != 0; }),
               rest.end());
    return rest.empty() ? std::nullopt : std::optional<std::string>(rest);
}

// One group for each kind of quote, of which one is set in a match. Escaped quotes are not
// understood.
const std::regex kPythonString(R"re("([^"]*)"|'([^']*)')re");

// The strings of a Python tuple or list literal, such as ("APS", "PRT").
Reading python_strings(const std::string& literal, const std::string& what) {
    Reading reading;
    // The brackets are cut off below without looking at them; a shorter text has no pair to cut,
    // and size() - 2 would wrap.
    if (literal.size() < 2) {
        reading.problems.push_back(what + " is no tuple or list");
        return reading;
    }
    const std::string inside = literal.substr(1, literal.size() - 2);
    for (auto match = std::sregex_iterator(inside.begin(), inside.end(), kPythonString);
         match != std::sregex_iterator(); ++match) {
        // matched tells which kind of quote was found. Testing for an empty text instead would
        // confuse an empty string with a group that took no part.
        reading.entries.push_back((*match)[1].matched ? (*match)[1].str() : (*match)[2].str());
    }
    if (const auto rest = unread_part(inside, kPythonString)) {
        reading.problems.push_back("cannot read " + *rest + " in " + what);
    }
    return reading;
}

Reader python_string_tuple(const std::string& name) {
    return [name](const Lines& lines) {
        const std::optional<Literal> literal = python_literal(lines, name);
        if (!literal) {
            // Returned with a problem and no entries, so the test names the missing assignment in
            // addition to the rows that are then lacking.
            return Reading{{}, {"no literal assigned to " + name}, {}};
        }
        Reading reading = python_strings(literal->text, name);
        for (std::size_t line = literal->first_line; line <= literal->last_line; ++line) {
            reading.lines_read.insert(line);
        }
        return reading;
    };
}

// NAME = 17: the number, as written.
Reader python_number(const std::string& name) {
    return [name](const Lines& lines) {
        // The number must stand alone on the line, and the assignment must start in the first
        // column. A second assignment to the same name adds a second entry, which the comparison
        // reports as a repeat or as unknown.
        const std::regex assignment("^" + name + R"(\s*=\s*([0-9]+)\s*$)");
        Reading reading;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch match;
            if (std::regex_match(lines[i], match, assignment)) {
                reading.entries.push_back(match[1].str());
                reading.lines_read.insert(i + 1);
            }
        }
        if (reading.entries.empty()) {
            reading.problems.push_back("no number assigned to " + name);
        }
        return reading;
    };
}

// KIND_IDS = {"APS": ("1ad4", "0011"), ...}: each entry as "APS 1ad4:0011".
Reading python_kind_ids(const Lines& lines) {
    // Takes either quote and any spacing, line breaks included, since the literal keeps its
    // newlines. The groups are the kind, the vendor and the product.
    static const std::regex entry(
        R"re(["']([^"']*)["']\s*:\s*\(\s*["']([^"']*)["']\s*,\s*["']([^"']*)["']\s*,?\s*\))re");
    const std::optional<Literal> literal = python_literal(lines, "KIND_IDS");
    // A tuple or list would also be found as a literal, hence the look at the first character.
    // front() is valid because a literal that was found begins with its bracket.
    if (!literal || literal->text.front() != '{') {
        return Reading{{}, {"no dict literal assigned to KIND_IDS"}, {}};
    }
    Reading reading;
    const std::string inside = literal->text.substr(1, literal->text.size() - 2);
    for (auto match = std::sregex_iterator(inside.begin(), inside.end(), entry);
         match != std::sregex_iterator(); ++match) {
        const std::string vendor = (*match)[2].str();
        const std::string product = (*match)[3].str();
        std::string kind_ids = (*match)[1].str();
        kind_ids += " ";
        kind_ids += vendor;
        kind_ids += ":";
        kind_ids += product;
        // The kind and its ids form one text, so a right id under the wrong kind is noticed: APS
        // with the ids of PRT gives "lacks APS 1ad4:0011" and "has APS 2aaf:5562".
        reading.entries.push_back(kind_ids);
        if (!is_hex4(vendor) || !is_hex4(product)) {
            reading.problems.push_back("KIND_IDS gives " + kind_ids +
                                       ", not two lowercase ids of four hex digits");
        }
    }
    // An entry the pattern does not fit would otherwise be dropped silently, and the message would
    // say merely that the row is lacking.
    if (const auto rest = unread_part(inside, entry)) {
        reading.problems.push_back("cannot read " + *rest + " in KIND_IDS");
    }
    for (std::size_t line = literal->first_line; line <= literal->last_line; ++line) {
        reading.lines_read.insert(line);
    }
    return reading;
}

// The labeler module's kind choices, in its argument spec: kind=dict(..., choices=[...]).
Reading module_kind_choices(const Lines& lines) {
    // kind=dict( and its choices must stand on one line, with the list closed there too. The group
    // keeps the brackets because python_strings() takes them off.
    static const std::regex spec(R"re(\bkind=dict\(.*\bchoices=(\[[^\]]*\]))re");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (std::regex_search(lines[i], match, spec)) {
            Reading reading = python_strings(match[1].str(), "the choices of kind");
            reading.lines_read.insert(i + 1);
            return reading;
        }
    }
    return Reading{{}, {"no kind=dict(..., choices=[...]) in the argument spec"}, {}};
}

// ... and in its documentation: the option kind's `choices: [...]`.
Reading documented_kind_choices(const Lines& lines) {
    static const std::regex option("^(\\s*)kind:\\s*$");
    static const std::regex choices("^\\s*choices:\\s*\\[([^\\]]*)\\]\\s*$");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines[i], match, option)) {
            continue;
        }
        // The option's block lasts while lines are indented deeper than "kind:" itself. Blank
        // lines do not end it. Without this limit the choices of the next option could be taken
        // for those of kind.
        const std::size_t indent = match[1].length();
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::size_t own = lines[j].find_first_not_of(' ');
            if (own != std::string::npos && own <= indent) {
                break;
            }
            std::smatch listed;
            if (std::regex_match(lines[j], listed, choices)) {
                Reading reading;
                std::string names = listed[1].str();
                // The names are split at commas and spaces and are expected without quotes; a
                // quote would stay part of the name and fail the comparison.
                std::replace(names.begin(), names.end(), ',', ' ');
                reading.entries = words_of(names);
                reading.lines_read.insert(j + 1);
                return reading;
            }
        }
    }
    return Reading{{}, {"the documented option kind has no choices: [...]"}, {}};
}

// The first tbl table: the devices, one a row, the id in the second column.
Reading man_page_devices(const Lines& lines) {
    // The id must be in lowercase and have a column on either side, as in "APS
    // mechanism;1ad4:0011;searched first".
    static const std::regex row("[^;]*;([0-9a-f]{4}:[0-9a-f]{4});.*");
    Reading reading;
    const auto start = std::find(lines.begin(), lines.end(), ".TS");
    if (start == lines.end()) {
        reading.problems.push_back("no table (.TS)");
        return reading;
    }
    bool in_rows = false;
    for (auto line = start + 1; line != lines.end() && *line != ".TE"; ++line) {
        const std::size_t number = static_cast<std::size_t>(line - lines.begin()) + 1;
        if (!in_rows) {
            // A tbl format ends with a full stop. That line still belongs to the format, so rows
            // begin with the one after it.
            in_rows = !line->empty() && line->back() == '.';  // the last line of the format
            continue;
        }
        std::smatch match;
        // From there to .TE each line has to be a device row, so a heading inside the table would
        // be reported.
        if (std::regex_match(*line, match, row)) {
            reading.entries.push_back(match[1].str());
        } else {
            reading.problems.push_back(line_label(number) + " is no device row: " + *line);
        }
        reading.lines_read.insert(number);
    }
    return reading;
}

// The devices a C program opens by id: aps_open(0xVVVV, 0xPPPP, ...).
Reading c_opens(const Lines& lines) {
    static const std::regex open(R"re(aps_open\(\s*0x([0-9A-Fa-f]{4})\s*,\s*0x([0-9A-Fa-f]{4}))re");
    Reading reading;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        // Takes the first call on a line, with ids in either case. Finding no call is no problem
        // here: differences() reports it, as lacking rows or as "names no family of the table".
        if (std::regex_search(lines[i], match, open)) {
            reading.entries.push_back(lowercase(match[1].str() + ":" + match[2].str()));
            reading.lines_read.insert(i + 1);
        }
    }
    return reading;
}

// ---- Holding a reading to the table ----

enum class Match {
    Exactly,  // every text of the table once, nothing else
    Within,   // at least one, each a text of the table
};

// Every way the entries differ from the table's texts, one line each.
Texts differences(const Texts& found, const Texts& expected, Match match) {
    Texts problems;
    const auto has = [](const Texts& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    // Missing rows are reported first, in the table's order, then what is wrong with the entries,
    // in the file's order. The fault cases below rely on this order. The order of the entries
    // themselves is not compared.
    if (match != Match::Within) {
        for (const std::string& text : expected) {
            if (!has(found, text)) {
                problems.push_back("lacks " + text + " (a row of the table)");
            }
        }
    } else if (found.empty()) {
        problems.push_back("names no family of the table");
    }
    std::set<std::string> seen;
    for (const std::string& text : found) {
        if (!has(expected, text)) {
            // An unknown text is not put into seen, so it is reported each time it occurs, always
            // as unknown and not as a repeat.
            problems.push_back("has " + text + ", which the table does not have");
        } else if (!seen.insert(text).second) {
            problems.push_back("has " + text + " more than once");
        }
    }
    return problems;
}

// A labeler vendor's id on a line the reading did not account for: a grant, a trigger or an
// option value that the table does not know about.
Texts stray_vendor_ids(const Lines& lines, const std::set<std::size_t>& lines_read) {
    std::string alternatives;
    for (const std::string& vendor : table_vendors()) {
        alternatives += (alternatives.empty() ? "" : "|") + vendor;
    }
    // The neighbours must not be hex digits, so 1ad4 inside a longer number does not count. Either
    // case matches, which finds a 19DB even though the readers ask for lowercase.
    const std::regex vendor("(^|[^0-9a-f])(" + alternatives + ")([^0-9a-f]|$)", std::regex::icase);
    Texts problems;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        // Line numbers start at 1, hence i + 1. The lines have had their comments blanked by now,
        // so with Comments::Hash or Comments::Xml an id in a comment is no stray.
        if (lines_read.count(i + 1) == 0 && std::regex_search(lines[i], match, vendor)) {
            problems.push_back(line_label(i + 1) + " names vendor " + match[2].str() +
                               " outside the entries read: " + lines[i]);
        }
    }
    return problems;
}

// One place that repeats the table, and how to check it. expected is a function and not a list, so
// the table is read when the test runs. The rows of kCopies are filled in by position and depend
// on the order of these fields.
struct Copy {
    std::string name;
    std::string file;  // from the source directory
    std::string what;
    Comments comments;
    Reader read;
    std::function<Texts()> expected;
    Match match;
    bool whole_file;  // every labeler vendor id in the file must be one of the entries read
};

// GoogleTest finds this by the argument's type and uses it to describe the parameter; without it
// the struct would be printed as raw bytes.
void PrintTo(const Copy& copy, std::ostream* out) {
    *out << copy.file << " (" << copy.what << ")";
}

// A file that cannot be opened gives an empty text and no error, so the caller has to test for
// that.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole check of one copy, used for the real files and for the small fault texts alike.
// Problems come in a fixed order: what the reader could not read, the differences from the table,
// then stray vendor ids.
Texts problems_of(const Copy& copy, const std::string& text) {
    const Lines lines = without_comments(text, copy.comments);
    const Reading reading = copy.read(lines);
    Texts problems = reading.problems;
    for (const std::string& problem : differences(reading.entries, copy.expected(), copy.match)) {
        problems.push_back(problem);
    }
    if (copy.whole_file) {
        for (const std::string& problem : stray_vendor_ids(lines, reading.lines_read)) {
            problems.push_back(problem);
        }
    }
    return problems;
}

// Puts all problems into one message, so a failing file shows everything to be changed in a single
// run.
std::string report(const Copy& copy, const Texts& problems) {
    std::string text =
        copy.file + " (" + copy.what + ") does not match include/labeler_families.h:";
    for (const std::string& problem : problems) {
        text += "\n  " + problem;
    }
    return text;
}

// The names become part of the test names and must be unique; copy_named() looks them up too. A
// file may appear several times with different readers. CompletionProducts cannot use whole_file:
// the list for --vendor is in the same file, and its ids would count as strays.
const Copy kCopies[] = {
    {"UdevRule", "data/70-qmr-labeler.rules", "the devices the udev rule grants", Comments::Hash,
     udev_grants, table_ids, Match::Exactly, true},
    {"MetricsUdevRule", "data/metrics/71-qmr-labeler-metrics.rules",
     "the devices whose arrival and removal start the metrics service", Comments::Hash,
     udev_products, table_ids, Match::Exactly, true},
    {"CompletionVendors", "data/bash-completion/qmr-labeler", "the values offered for --vendor",
     Comments::Hash, completion_words("--vendor"), table_vendors, Match::Exactly, true},
    {"CompletionProducts", "data/bash-completion/qmr-labeler", "the values offered for --device",
     Comments::Hash, completion_words("--device"), table_products, Match::Exactly, false},
    {"AppStream", "data/com.quolmar.qmr_labeler.metainfo.xml", "the modalias provides",
     Comments::Xml, modaliases, table_ids, Match::Exactly, true},
    {"Postinst", "debian/qmr-labeler.postinst", "the vendors whose devices udev looks at again",
     Comments::Hash, postinst_vendors, table_vendors, Match::Exactly, true},
    {"ManPage", "doc/qmr-labeler.1.in", "the table of the known devices", Comments::None,
     man_page_devices, table_ids, Match::Exactly, false},
    {"AnsibleKindIds", "ansible/plugins/module_utils/labeler_tool.py",
     "KIND_IDS, the ids the modules name for a kind", Comments::Hash, python_kind_ids,
     table_names_with_ids, Match::Exactly, true},
    {"AnsibleHeadWidthRevision", "ansible/plugins/modules/labeler.py",
     "HEAD_WIDTH_REVISION, the firmware check mode predicts the head width from", Comments::Hash,
     python_number("HEAD_WIDTH_REVISION"), head_width_revisions, Match::Exactly, false},
    {"AnsibleHeadWidthReadRevision", "ansible/plugins/modules/labeler.py",
     "HEAD_WIDTH_READ_REVISION, the firmware that reads the width back", Comments::Hash,
     python_number("HEAD_WIDTH_READ_REVISION"), head_width_read_back_revisions, Match::Exactly,
     false},
    {"AnsibleReportKinds", "ansible/plugins/filter/reports.py",
     "LABELER_KINDS, the kinds the fleet report keeps", Comments::Hash,
     python_string_tuple("LABELER_KINDS"), table_names, Match::Exactly, true},
    {"AnsibleModuleKinds", "ansible/plugins/modules/labeler.py",
     "the kind choices of the argument spec", Comments::Hash, module_kind_choices, table_names,
     Match::Exactly, true},
    {"AnsibleModuleDocumentedKinds", "ansible/plugins/modules/labeler.py",
     "the kind choices of the documentation", Comments::None, documented_kind_choices, table_names,
     Match::Exactly, false},
    {"GebeStatusProgram", "kernel/device/gebe_status.c",
     "the printer the vendor library's status reader is tried on", Comments::None, c_opens,
     vendor_library_ids, Match::Exactly, false},
    {"PkgConfigConsumer", "tests/packaging/pc_consumer.c", "the labeler it opens", Comments::None,
     c_opens, table_ids, Match::Within, false},
    {"AutopkgtestConsumer", "debian/tests/build-against-prn-aps", "the labeler it opens",
     Comments::None, c_opens, table_ids, Match::Within, false},
};

class TableCopy : public testing::TestWithParam<Copy> {};

// One test for each row of kCopies. The build has to define QMR_SOURCE_DIR as a string literal,
// since the files are read from the source tree. Rows marked Match::Within need to name just some
// of the families.
TEST_P(TableCopy, NamesExactlyTheFamiliesOfTheTable) {
    const Copy& copy = GetParam();
    const std::string text = file_text(std::string(QMR_SOURCE_DIR) + "/" + copy.file);
    // Stops here for a missing or empty file, which would otherwise be reported as one that lacks
    // all the rows.
    ASSERT_FALSE(text.empty()) << copy.file << " cannot be read";
    const Texts problems = problems_of(copy, text);
    EXPECT_TRUE(problems.empty()) << report(copy, problems);
}

INSTANTIATE_TEST_SUITE_P(Files, TableCopy, testing::ValuesIn(kCopies),
                         [](const testing::TestParamInfo<Copy>& param) {
                             return param.param.name;
                         });

// ---- The readers and the comparison on small texts that show each fault ----

const Copy& copy_named(const std::string& name) {
    // name must be that of a row in kCopies, because the result of the search is dereferenced
    // without a test for the end.
    return *std::find_if(std::begin(kCopies), std::end(kCopies),
                         [&name](const Copy& copy) { return copy.name == name; });
}

// A text to be read as if it were the file of the named copy. An empty list of problems means that
// the text must be accepted.
struct Fault {
    std::string name;
    std::string copy;  // whose reading and expectations apply
    std::string text;
    Texts problems;  // each a part of one reported problem, in order
};

class CopyFault : public testing::TestWithParam<Fault> {};

TEST_P(CopyFault, IsReported) {
    const Fault& fault = GetParam();
    const Texts problems = problems_of(copy_named(fault.copy), fault.text);
    // The number must be exact, so an additional problem fails the case just as a missing one
    // does. It also stops the test before the loop could index past the end of fault.problems.
    ASSERT_EQ(problems.size(), fault.problems.size()) << testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_NE(problems[i].find(fault.problems[i]), std::string::npos) << problems[i];
    }
}

const std::string kRuleTail = R"(, MODE="0660", GROUP="plugdev", TAG+="uaccess")";
const std::string kGoodRules =
    "# 19db is not read here\n"
    "ATTR{idVendor}==\"1ad4\", ATTR{idProduct}==\"0011\"" +
    kRuleTail +
    "\n"
    "ATTR{idVendor}==\"2aaf\", \\\n  ATTR{idProduct}==\"5562\"" +
    kRuleTail + "\nATTR{idVendor}==\"19db\", ATTR{idProduct}==\"4fdd\"" + kRuleTail + "\n";

const std::string kRunTail = R"(, RUN+="/bin/systemctl --no-block start x.service")";
const std::string kGoodMetricsRules = "ENV{PRODUCT}==\"1ad4/11/*\"" + kRunTail +
                                      "\nENV{PRODUCT}==\"2aaf/5562/*\"" + kRunTail +
                                      "\nENV{PRODUCT}==\"19db/4fdd/*\"" + kRunTail + "\n";

// These texts and their expected problems assume the families 1ad4:0011, 2aaf:5562 and 19db:4fdd.
// A new row in the table makes most cases report one more lacking text and fail on the number of
// problems, so the cases have to be extended along with the table.
const Fault kFaults[] = {
    {"RulesAsShipped", "UdevRule", kGoodRules, {}},
    {"MetricsRulesAsShipped", "MetricsUdevRule", kGoodMetricsRules, {}},
    {"MetricsRuleWithLeadingZeros",
     "MetricsUdevRule",
     "ENV{PRODUCT}==\"1ad4/0011/*\"" + kRunTail + "\nENV{PRODUCT}==\"2aaf/5562/*\"" + kRunTail +
         "\nENV{PRODUCT}==\"19db/4fdd/*\"" + kRunTail + "\n",
     {"line 1: PRODUCT 1ad4/0011/* is not", "lacks 1ad4:0011"}},
    {"MetricsRuleForOneFirmware",
     "MetricsUdevRule",
     "ENV{PRODUCT}==\"1ad4/11/*\"" + kRunTail + "\nENV{PRODUCT}==\"2aaf/5562/100\"" + kRunTail +
         "\nENV{PRODUCT}==\"19db/4fdd/*\"" + kRunTail + "\n",
     {"line 2: PRODUCT 2aaf/5562/100 is not", "lacks 2aaf:5562"}},
    {"MetricsRuleOtherProduct",
     "MetricsUdevRule",
     kGoodMetricsRules + "ENV{PRODUCT}==\"19db/4fde/*\"" + kRunTail + "\n",
     {"has 19db:4fde, which the table does not have"}},
    {"MetricsRuleByAttribute",
     "MetricsUdevRule",
     kGoodMetricsRules + "ATTR{idVendor}==\"2aaf\"" + kRunTail + "\n",
     {"line 4 names vendor 2aaf outside the entries read"}},
    {"RuleMissing",
     "UdevRule",
     "ATTR{idVendor}==\"1ad4\", ATTR{idProduct}==\"0011\"" + kRuleTail +
         "\nATTR{idVendor}==\"19db\", ATTR{idProduct}==\"4fdd\"" + kRuleTail + "\n",
     {"lacks 2aaf:5562"}},
    {"OtherProductGranted",
     "UdevRule",
     kGoodRules + "ATTR{idVendor}==\"1ad4\", ATTR{idProduct}==\"0012\"" + kRuleTail + "\n",
     {"has 1ad4:0012, which the table does not have"}},
    {"WholeVendorGranted",
     "UdevRule",
     kGoodRules + "ATTR{idVendor}==\"2aaf\"" + kRuleTail + "\n",
     {"line 6 is no single ATTR{idVendor}"}},
    {"UppercaseRule",
     "UdevRule",
     "ATTR{idVendor}==\"1AD4\", ATTR{idProduct}==\"0011\"\n"
     "ATTR{idVendor}==\"2aaf\", ATTR{idProduct}==\"5562\"\n"
     "ATTR{idVendor}==\"19db\", ATTR{idProduct}==\"4fdd\"\n",
     {"line 1 is no single", "lacks 1ad4:0011"}},
    {"VendorElsewhere",
     "UdevRule",
     kGoodRules + "ENV{ID_VENDOR_ID}==\"19DB\", GROUP=\"lp\"\n",
     {"line 6 names vendor 19DB outside the entries read"}},
    {"CompletionVendorMissing",
     "CompletionVendors",
     "case $prev in\n  -V | --vendor)\n    COMPREPLY=($(compgen -W '1ad4 19db' -- \"$cur\"))\n"
     "    ;;\nesac\n",
     {"lacks 2aaf"}},
    {"CompletionWithoutCase",
     "CompletionProducts",
     "case $prev in\n  -V | --vendor)\n    COMPREPLY=($(compgen -W '1ad4 2aaf 19db' -- \"$cur\"))\n"
     "    ;;\nesac\n",
     {"no case for --device", "lacks 0011", "lacks 5562", "lacks 4fdd"}},
    {"ModaliasLowercaseAndMissing",
     "AppStream",
     "<!-- <modalias>usb:v1AD4p0012d*</modalias> -->\n<provides>\n  "
     "<modalias>usb:v1AD4p0011d*</modalias>\n"
     "  <modalias>usb:v2aafp5562d*</modalias>\n</provides>\n",
     {"line 4: modalias usb:v2aafp5562d* is not", "lacks 2aaf:5562", "lacks 19db:4fdd"}},
    {"PostinstExtraTrigger",
     "Postinst",
     "for vendor in 1ad4 2aaf 19db; do\n  udevadm trigger --attr-match=idVendor=\"$vendor\"\n"
     "done\nudevadm trigger --attr-match=idVendor=1ad4\n",
     {"line 4 names vendor 1ad4"}},
    {"KindIdsUnreadable",
     "AnsibleKindIds",
     "KIND_IDS = {\n    \"APS\": (\"1ad4\", \"0011\"),\n    \"PRT\": PRT_IDS,\n"
     "    \"GeBE\": (\"19db\", \"4fdd\"),\n}\n",
     {"cannot read \"PRT\":PRT_IDS in KIND_IDS", "lacks PRT 2aaf:5562"}},
    {"KindIdsOfAnotherKind",
     "AnsibleKindIds",
     "KIND_IDS = {\"APS\": (\"2aaf\", \"5562\"), \"PRT\": ('2aaf', '5562'), \"GeBE\": "
     "(\"19db\", \"4fdd\")}\n",
     {"lacks APS 1ad4:0011", "has APS 2aaf:5562, which the table does not have"}},
    {"AnotherHeadWidthGate",
     "AnsibleHeadWidthRevision",
     "HEAD_WIDTH_REVISION = 15\n",
     {"lacks 16", "has 15, which the table does not have"}},
    {"ManPageRowMissing",
     "ManPage",
     ".TS\ntab(;);\nl l l.\nAPS mechanism;1ad4:0011;searched first\n"
     "GeBE printer;19db:4fdd;only named\n.TE\n",
     {"lacks 2aaf:5562"}},
    {"OpensAnotherDevice",
     "PkgConfigConsumer",
     "    aps_handle_usb_t port = aps_open(0x1ad4, 0x0012, &error);\n",
     {"has 1ad4:0012, which the table does not have"}},
};

// Gives each case its own test, named after the fault. The names must be unique and made of
// letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Readings, CopyFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) {
                             return param.param.name;
                         });

}  // namespace
