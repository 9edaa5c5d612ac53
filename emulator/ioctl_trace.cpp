// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ioctl_trace.h"

#include <charconv>
#include <cstddef>
#include <limits>

namespace qmr::emu {
namespace {

// Far above a labeler's transfers; it keeps a hostile trace from asking for a huge buffer.
constexpr int kLongestBuffer = 1 << 20;

// Counting '\r' as blank lets traces with CRLF line ends parse. '\n' is missing because the text
// is split on it beforehand.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next field of a line, skipping the blanks before it.
std::string_view next_field(std::string_view& rest) {
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) {
        ++end;
    }
    const std::string_view field = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return field;
}

// The whole field must be a number that fits the type: "12x", an empty field and an overflow all
// fail. std::from_chars does not accept a leading '+', so that is skipped first.
template <typename Number>
bool read_number(std::string_view field, Number& out) {
    if (field.empty()) {
        return false;
    }
    const char* first = field.data();
    const char* last = field.data() + field.size();
    if (*first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, out);
    return error == std::errc() && end == last;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "1b40" becomes the bytes 0x1B 0x40. An empty field succeeds with no bytes, which is how a record
// without data passes. After a failure `out` may hold the bytes read so far.
bool read_hex(std::string_view field, std::vector<std::uint8_t>& out) {
    if (field.size() % 2 != 0) {
        return false;
    }
    out.reserve(field.size() / 2);
    for (std::size_t i = 0; i < field.size(); i += 2) {
        const int high = hex_digit(field[i]);
        const int low = hex_digit(field[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return true;
}

bool valid_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool fits =
            (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '(' || c == ')';
        if (!fits) {
            return false;
        }
    }
    return true;
}

bool is_reap(std::string_view name) {
    return name == "USBDEVFS_REAPURB" || name == "USBDEVFS_REAPURBNDELAY";
}

// "type endpoint status flags buffer_length actual_length error_count HEX"; the hex field is
// absent when there is nothing to write.
std::string read_urb(std::string_view rest, TraceUrb& urb) {
    // Read into wide types and range-checked before narrowing; stored directly in a byte, 257
    // would pass as 1.
    unsigned type = 0;
    unsigned endpoint = 0;
    int error_count = 0;
    // The || chain runs left to right, so each call takes the next field in order. The error count
    // has to be present and numeric but is not kept.
    if (!read_number(next_field(rest), type) || !read_number(next_field(rest), endpoint) ||
        !read_number(next_field(rest), urb.status) || !read_number(next_field(rest), urb.flags) ||
        !read_number(next_field(rest), urb.buffer_length) ||
        !read_number(next_field(rest), urb.actual_length) ||
        !read_number(next_field(rest), error_count)) {
        return "an URB needs seven numbers";
    }
    if (type > 3 || endpoint > 0xFF) {
        return "URB type or endpoint out of range";
    }
    urb.type = static_cast<std::uint8_t>(type);
    urb.endpoint = static_cast<std::uint8_t>(endpoint);
    // With both lengths known to be non-negative and bounded, the conversion to size_t below
    // cannot wrap.
    if (urb.buffer_length < 0 || urb.buffer_length > kLongestBuffer || urb.actual_length < 0 ||
        urb.actual_length > urb.buffer_length) {
        return "URB lengths out of range";
    }
    // Linux error numbers lie between 1 and 4095; a status is 0 or one of them negated.
    if (urb.status > 0 || urb.status < -4095) {
        return "URB status out of range";
    }
    const std::string_view hex = next_field(rest);
    if (!next_field(rest).empty()) {
        return "text after the URB's data";
    }
    if (!read_hex(hex, urb.buffer)) {
        return "the URB's data is not hexadecimal";
    }
    // Input is recorded as far as it arrived, output as it was submitted. An incoming transfer
    // with buffer_length 64 and actual_length 2 therefore needs exactly four hex digits.
    const int expected = urb.in() ? urb.actual_length : urb.buffer_length;
    if (urb.buffer.size() != static_cast<std::size_t>(expected)) {
        return "the URB's data has " + std::to_string(urb.buffer.size()) + " bytes, not " +
               std::to_string(expected);
    }
    // The setup packet takes the first eight bytes of a control URB's buffer, so anything shorter
    // cannot be interpreted.
    if (urb.type == 2 && (urb.endpoint != 0 || urb.buffer.size() < 8)) {
        return "a control URB on another endpoint than 0, or without its setup packet";
    }
    return {};
}

}  // namespace

// Builds the record tree in one pass and stops at the first bad line, returning no trace but a
// message with the line number. Empty text gives an empty trace, not an error.
TraceResult parse_ioctl_trace(std::string_view text) {
    IoctlTrace trace;
    int line_number = 0;
    int previous = -1;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; then everything left is consumed, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        const auto fail = [&](const std::string& why) {
            return TraceResult{std::nullopt, "line " + std::to_string(line_number) + ": " + why};
        };
        if (line.empty() || line == "\r" || line.front() == '#') {
            continue;
        }
        if (line.front() == '@') {
            // The header is accepted only before the first record and while no device is set.
            if (line.substr(0, 5) == "@DEV " && trace.nodes.empty() && trace.device.empty()) {
                std::string_view rest = line.substr(5);
                trace.device = std::string(next_field(rest));
                continue;
            }
            return fail("unexpected header");
        }
        // Each leading space is one level of nesting. Tabs do not count towards the depth.
        std::size_t depth = 0;
        while (depth < line.size() && line[depth] == ' ') {
            ++depth;
        }
        std::string_view rest = line.substr(depth);
        const std::string_view name = next_field(rest);
        int ret = 0;
        // The return value must be a number but is not stored. For records other than reaps,
        // anything after it is ignored.
        if (!valid_name(name) || !read_number(next_field(rest), ret)) {
            return fail("not an ioctl record");
        }
        TraceNode node;
        node.name = std::string(name);
        node.depth = static_cast<int>(depth);
        if (previous < 0) {
            if (depth != 0) {
                return fail("the first record is indented");
            }
        } else {
            const int previous_depth = trace.nodes[static_cast<std::size_t>(previous)].depth;
            if (node.depth > previous_depth + 1) {
                return fail("indented deeper than the record before it allows");
            }
            // The parent is the nearest earlier record one level up.
            int parent = previous;
            // The walk follows parent links instead of scanning all records. After depths 0, 1, 2,
            // a new record at depth 1 passes the records at 2 and 1 and stops at the one at 0. A
            // record at depth 0 ends with -1, no parent.
            while (parent >= 0 &&
                   trace.nodes[static_cast<std::size_t>(parent)].depth >= node.depth) {
                parent = trace.nodes[static_cast<std::size_t>(parent)].parent;
            }
            node.parent = parent;
        }
        if (!is_reap(name) && node.depth > 0) {
            return fail("only URBs follow an URB");
        }
        if (is_reap(name)) {
            TraceUrb urb;
            if (const std::string why = read_urb(rest, urb); !why.empty()) {
                return fail(why);
            }
            node.urb = std::move(urb);
        }
        // Records refer to each other by int index, so their number has to fit an int.
        if (trace.nodes.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return fail("too many records");
        }
        // Taken before the push, this is the position the node will get. Links are indices rather
        // than pointers because growing the vector moves the nodes.
        const auto index = static_cast<int>(trace.nodes.size());
        if (node.parent < 0) {
            trace.top.push_back(index);
        } else {
            trace.nodes[static_cast<std::size_t>(node.parent)].children.push_back(index);
        }
        trace.nodes.push_back(std::move(node));
        previous = index;
    }
    return TraceResult{std::move(trace), {}};
}

}  // namespace qmr::emu
