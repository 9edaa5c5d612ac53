// SPDX-License-Identifier: LGPL-2.1-or-later
#include "replay_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <utility>

namespace qmr::emu {
namespace {

// Answers each transfer of a run from a recorded trace, or ends the run once it departs from it. A
// bulk IN request is looked up by next_in below the node matched last, while bulk OUT and control
// requests go through take_top and next_top along the top-level URBs. A match ends in take, which
// marks the node used, makes it the new position and turns its recorded status into an answer. A
// miss ends in leave, after which later requests are counted but no longer matched. Requests must
// therefore arrive in the order the run makes them, and unmade gives its verdict from the used
// marks left at the end.
constexpr std::uint8_t kControl = 2;
constexpr std::uint8_t kBulk = 3;
constexpr std::size_t kSetup = 8;
constexpr std::size_t kShownBytes = 32;

std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::string out;
    // Exactly a space, two hex digits and the terminating NUL.
    char piece[4];
    for (std::size_t i = from; i < bytes.size() && i < from + kShownBytes; ++i) {
        std::snprintf(piece, sizeof piece, " %02x", bytes[i]);
        out += piece;
    }
    if (bytes.size() > from + kShownBytes) {
        out += " ...";
    }
    return out;
}

// How the kernel ends the transfers of a device that has left the bus.
bool gone_status(int status) {
    // take turns these into an unplug; other failures, such as the -EPIPE of a stall, go back to
    // the run as a recorded status.
    return status == -ENODEV || status == -ESHUTDOWN || status == -EPROTO || status == -EILSEQ;
}

}  // namespace

std::string describe_transfer(std::uint8_t type, std::uint8_t endpoint,
                              const std::vector<std::uint8_t>& bytes, std::size_t length) {
    char head[64];
    if (type == kControl && bytes.size() >= kSetup) {
        // The 16-bit setup fields are little-endian, so the high byte is printed first: 80 06 00
        // 01 00 00 12 00 becomes "control 80 06 0100 0000 0012".
        std::snprintf(head, sizeof head, "control %02x %02x %02x%02x %02x%02x %02x%02x", bytes[0],
                      bytes[1], bytes[3], bytes[2], bytes[5], bytes[4], bytes[7], bytes[6]);
        std::string out = head;
        // Only an OUT request has data of its own to show; after the setup packet of an IN
        // request, a recorded buffer holds the device's answer.
        if ((bytes[0] & 0x80U) == 0 && bytes.size() > kSetup) {
            out += " [" + std::to_string(bytes.size() - kSetup) + "]" + hex_bytes(bytes, kSetup);
        }
        return out;
    }
    const bool in = (endpoint & 0x80U) != 0;
    std::snprintf(head, sizeof head, "%s %s 0x%02x", type == kBulk ? "bulk" : "transfer",
                  in ? "IN" : "OUT", endpoint);
    if (in) {
        return std::string(head) + " (" + std::to_string(length) + " bytes)";
    }
    return std::string(head) + " [" + std::to_string(bytes.size()) + "]" + hex_bytes(bytes, 0);
}

// trace_ is declared before the two vectors and so is initialized first; they take their sizes
// from it, because the parameter has been moved from by then.
ReplayScript::ReplayScript(IoctlTrace trace)
    : trace_(std::move(trace)),
      used_(trace_.nodes.size(), false),
      next_child_(trace_.nodes.size(), 0) {}

std::uint8_t ReplayScript::bulk_out_endpoint() const {
    for (const auto& node : trace_.nodes) {
        if (node.urb && node.urb->type == kBulk && !node.urb->in()) {
            return node.urb->endpoint;
        }
    }
    return 0x02;
}

std::uint8_t ReplayScript::bulk_in_endpoint() const {
    for (const auto& node : trace_.nodes) {
        if (node.urb && node.urb->type == kBulk && node.urb->in()) {
            return node.urb->endpoint;
        }
    }
    return 0x82;
}

// Accepts -1 as a node that fits nothing, so callers can pass an empty lookup result or an unset
// last_repeat_ unchecked.
bool ReplayScript::fits(int node, const Request& request) const {
    if (node < 0) {
        return false;
    }
    const auto& urb = trace_.nodes[static_cast<std::size_t>(node)].urb;
    if (!urb || urb->type != request.type ||
        static_cast<std::size_t>(urb->buffer_length) != request.length) {
        return false;
    }
    if (request.type == kControl) {
        const auto setup_end = urb->buffer.begin() + static_cast<std::ptrdiff_t>(kSetup);
        if (!std::equal(urb->buffer.begin(), setup_end, request.bytes.begin(),
                        request.bytes.begin() + static_cast<std::ptrdiff_t>(kSetup))) {
            return false;
        }
        // For a control IN the setup packet decides alone, since the bytes behind it are the
        // recorded answer, which the run cannot know.
        if ((request.bytes[0] & 0x80U) != 0) {
            return true;
        }
        // The OUT data stage, as far as the run sent one.
        const std::size_t stage = request.bytes.size() - kSetup;
        return urb->buffer.size() >= kSetup + stage &&
               std::equal(setup_end, setup_end + static_cast<std::ptrdiff_t>(stage),
                          request.bytes.begin() + static_cast<std::ptrdiff_t>(kSetup));
    }
    if (urb->endpoint != request.endpoint) {
        return false;
    }
    // An IN transfer has no bytes to compare: endpoint and buffer length have already matched.
    return urb->in() || urb->buffer == request.bytes;
}

// The IN transfer that follows the URB matched last; at the start, the recording's first URB.
int ReplayScript::next_in(const Request& request) const {
    int candidate = -1;
    if (previous_ < 0) {
        for (const int node : trace_.top) {
            if (trace_.nodes[static_cast<std::size_t>(node)].urb) {
                candidate = used_[static_cast<std::size_t>(node)] ? -1 : node;
                break;
            }
        }
    } else {
        const auto& children = trace_.nodes[static_cast<std::size_t>(previous_)].children;
        // The position is kept per parent, so a repeated request moves on to its next recorded
        // answer. If a request was recorded once with children A and B, the first sending reads A;
        // sending it again makes the request the previous node once more, with its position at 1,
        // and the read gets B.
        const std::size_t next = next_child_[static_cast<std::size_t>(previous_)];
        if (next < children.size()) {
            candidate = children[next];
        }
    }
    return fits(candidate, request) ? candidate : -1;
}

// next_top hands out no unmatched top-level URB but this one, so new requests are matched in
// recorded order even with repeats in between.
int ReplayScript::first_unused_top() const {
    for (const int node : trace_.top) {
        if (trace_.nodes[static_cast<std::size_t>(node)].urb &&
            !used_[static_cast<std::size_t>(node)]) {
            return node;
        }
    }
    return -1;
}

// A new request is the first top-level URB not matched yet; otherwise it repeats one that was,
// the one matched most recently when several fit.
int ReplayScript::next_top(const Request& request) const {
    // The new request is tried before any repeat; otherwise a request recorded again later would
    // keep matching its earlier copy and the replay would not advance.
    const int frontier = first_unused_top();
    if (fits(frontier, request)) {
        return frontier;
    }
    if (fits(last_repeat_, request)) {
        return last_repeat_;
    }
    for (auto node = trace_.top.rbegin(); node != trace_.top.rend(); ++node) {
        if (used_[static_cast<std::size_t>(*node)] && fits(*node, request)) {
            return *node;
        }
    }
    return -1;
}

ReplayScript::Answer ReplayScript::take(int node) {
    used_[static_cast<std::size_t>(node)] = true;
    previous_ = node;
    const auto& recorded = trace_.nodes[static_cast<std::size_t>(node)].urb;
    if (!recorded) {
        return {Fate::Unplug, -ENODEV, 0, {}};
    }
    const TraceUrb& urb = *recorded;
    // Tested before the general case, which would complete the transfer at once with -ENOENT.
    if (urb.status == -ENOENT) {
        return {Fate::Pending, 0, 0, {}};
    }
    if (gone_status(urb.status)) {
        return {Fate::Unplug, urb.status, 0, {}};
    }
    Answer answer{Fate::Done, urb.status, urb.actual_length, {}};
    if (urb.in()) {
        answer.data = urb.buffer;
    } else if (urb.type == kControl && (urb.buffer[0] & 0x80U) != 0) {
        const auto from = urb.buffer.begin() + static_cast<std::ptrdiff_t>(kSetup);
        // Limits the copy to what the trace holds: with an actual length of 18, a 26-byte buffer
        // gives 18 bytes after the setup packet, a 16-byte one only 8.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(urb.actual_length),
                                                 urb.buffer.size() - kSetup);
        answer.data.assign(from, from + static_cast<std::ptrdiff_t>(count));
    }
    return answer;
}

std::string ReplayScript::describe_node(int node) const {
    const auto& record = trace_.nodes[static_cast<std::size_t>(node)];
    if (!record.urb) {
        return record.name;
    }
    const TraceUrb& urb = *record.urb;
    return describe_transfer(urb.type, urb.endpoint, urb.buffer,
                             static_cast<std::size_t>(urb.buffer_length));
}

ReplayScript::Answer ReplayScript::leave(const Request& request, int expected) {
    // Set once: the callers return early when it is set, so divergence_ keeps describing the first
    // departure. requests_ already includes the failing request, so the message counts from 1.
    left_ = true;
    std::string next = "nothing more";
    if (expected >= 0) {
        next = describe_node(expected);
    }
    divergence_ = "request " + std::to_string(requests_) + " of the run, " +
                  describe_transfer(request.type, request.endpoint, request.bytes, request.length) +
                  ", is not in the recording, which has next: " + next;
    return {Fate::Unplug, -ENODEV, 0, {}};
}

ReplayScript::Answer ReplayScript::bulk_in(std::uint8_t endpoint, std::size_t capacity) {
    ++requests_;
    const Request request{kBulk, endpoint, {}, capacity};
    if (left_) {
        return {Fate::Unplug, -ENODEV, 0, {}};
    }
    const int node = next_in(request);
    if (node < 0) {
        // For the message only: the previous node's next unread child comes first in the
        // recording, and the next top-level URB is named when there is none.
        int expected = first_unused_top();
        if (previous_ >= 0) {
            const auto& children = trace_.nodes[static_cast<std::size_t>(previous_)].children;
            const std::size_t next = next_child_[static_cast<std::size_t>(previous_)];
            if (next < children.size()) {
                expected = children[next];
            }
        }
        return leave(request, expected);
    }
    // Must come before take, which replaces previous_ with the child just matched.
    if (previous_ >= 0) {
        ++next_child_[static_cast<std::size_t>(previous_)];
    }
    return take(node);
}

ReplayScript::Answer ReplayScript::bulk_out(std::uint8_t endpoint,
                                            const std::vector<std::uint8_t>& data) {
    ++requests_;
    if (left_) {
        return {Fate::Unplug, -ENODEV, 0, {}};
    }
    return take_top({kBulk, endpoint, data, data.size()});
}

ReplayScript::Answer ReplayScript::take_top(const Request& request) {
    const int node = next_top(request);
    if (node < 0) {
        return leave(request, first_unused_top());
    }
    // Read before take sets the mark; afterwards a first match would look like a repeat too.
    if (used_[static_cast<std::size_t>(node)]) {
        last_repeat_ = node;
    }
    return take(node);
}

ReplayScript::Answer ReplayScript::control(const std::vector<std::uint8_t>& setup,
                                           const std::vector<std::uint8_t>& out_data) {
    ++requests_;
    std::vector<std::uint8_t> bytes = setup;
    bytes.insert(bytes.end(), out_data.begin(), out_data.end());
    // The length of the whole buffer, setup packet included, as fits compares it: a length field
    // of 12 00 gives 8 + 18 = 26.
    const std::size_t length =
        setup.size() >= kSetup ? kSetup + (setup[6] | (setup[7] << 8)) : setup.size();
    // fits reads eight setup bytes unchecked, so a shorter packet must not reach it.
    if (left_ || setup.size() < kSetup) {
        return {Fate::Unplug, -ENODEV, 0, {}};
    }
    return take_top({kControl, 0, std::move(bytes), length});
}

std::optional<std::string> ReplayScript::unmade() const {
    // Goes through all nodes, so an unread child is reported as well as an unsent request. One
    // match is enough for a node, however often the run repeats it.
    for (std::size_t node = 0; node < trace_.nodes.size(); ++node) {
        if (trace_.nodes[node].urb && !used_[node]) {
            return "the run ended before the recording did: it never made " +
                   describe_node(static_cast<int>(node)) + " (record " + std::to_string(node + 1) +
                   " of the trace)";
        }
    }
    return std::nullopt;
}

}  // namespace qmr::emu
