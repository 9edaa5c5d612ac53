// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "labeler_emulator.h"

namespace qmr::emu {
namespace {

// Turns one recorded event into one line of text for a trace. format_event() puts the submit time
// first, then request() names the operation and its target, and outcome() adds how it ended.
// Payloads pass through bytes(), which caps the hex dump at this many bytes, and failed statuses
// through error_name(). Nothing here keeps state, so a line depends only on the event passed in.
constexpr std::size_t kShownBytes = 32;

// snprintf cuts the text at 95 characters plus the terminator, so use this for short pieces only.
// Text of unbounded length, such as payloads and driver names, is joined with std::string instead.
std::string printf_string(const char* format, auto... args) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string ms(std::int64_t us) {
    return printf_string("%.1fms", static_cast<double>(us) / 1000);
}

std::string bytes(const Bytes& data) {
    std::string out = printf_string("[%zu]", data.size());
    bool printable = !data.empty();
    for (std::size_t i = 0; i < data.size() && i < kShownBytes; ++i) {
        out += printf_string(" %02x", data[i]);
        printable = printable && data[i] >= 0x20 && data[i] < 0x7F;
    }
    // 40 bytes print as "[40]", 32 hex pairs and " ... (+8)". The quoted text appears only when
    // the loop has seen every byte, so printable then speaks for the whole payload.
    if (data.size() > kShownBytes) {
        out += printf_string(" ... (+%zu)", data.size() - kShownBytes);
    } else if (printable) {
        out += " \"" + std::string(data.begin(), data.end()) + "\"";
    }
    return out;
}

std::string error_name(int status) {
    // Statuses are negative errno values, so the sign is flipped to match the constants; the
    // default case prints the number with its original sign.
    switch (-status) {
        case EPIPE:
            return "EPIPE (stall)";
        case ENOENT:
            return "ENOENT (discarded)";
        case ENODEV:
            return "ENODEV (no device)";
        case EBUSY:
            return "EBUSY";
        case ENODATA:
            return "ENODATA";
        case EINVAL:
            return "EINVAL";
        case ESHUTDOWN:
            return "ESHUTDOWN (closed in flight)";
        default:
            return printf_string("error %d", status);
    }
}

std::string outcome(const Event& e, bool transfer) {
    // A zero completion time marks a request that has not finished, so status means nothing yet
    // and is not looked at.
    if (e.completed_us == 0) {
        return "pending";
    }
    std::string out = e.status == 0 ? "ok" : error_name(e.status);
    // A bulk-out can succeed and still take less than was offered: 64 bytes sent with an actual
    // length of 20 gives "short, 20 of 64 taken".
    if (e.kind == EventKind::BulkOut && e.status == 0 &&
        e.actual_length < static_cast<int>(e.data.size())) {
        out = printf_string("short, %d of %zu taken", e.actual_length, e.data.size());
    }
    if (transfer) {
        out += " after " + ms(e.completed_us - e.submitted_us);
    }
    return out;
}

std::string request(const Event& e) {
    switch (e.kind) {
        case EventKind::BulkOut:
            return printf_string("bulk-out ep 0x%02x ", e.endpoint) + bytes(e.data);
        case EventKind::BulkIn:
            return printf_string("bulk-in ep 0x%02x ", e.endpoint) + bytes(e.data);
        case EventKind::Control: {
            const Bytes& s = e.setup;
            std::string out = "control";
            if (s.size() == 8) {
                // The 16-bit setup fields arrive low byte first: s[2] = 0x34 and s[3] = 0x12 print
                // as 1234. A setup of another size is left out, which keeps the indexing in range.
                out += printf_string(" %02x %02x %04x %04x %04x", s[0], s[1], s[2] | s[3] << 8,
                                     s[4] | s[5] << 8, s[6] | s[7] << 8);
            }
            return out + " " + bytes(e.data);
        }
        case EventKind::GetDriver:
            return printf_string("get-driver if %d", e.interface) +
                   (e.data.empty() ? "" : " \"" + std::string(e.data.begin(), e.data.end()) + "\"");
        case EventKind::DetachKernelDriver:
            return printf_string("detach-kernel-driver if %d", e.interface);
        case EventKind::AttachKernelDriver:
            return printf_string("attach-kernel-driver if %d", e.interface);
        case EventKind::Claim:
            return printf_string("claim if %d", e.interface);
        case EventKind::Release:
            return printf_string("release if %d", e.interface);
        case EventKind::ClearHalt:
            return printf_string("clear-halt ep 0x%02x", e.endpoint);
        case EventKind::ResetDevice:
            return "reset";
        case EventKind::Unplugged:
            return "unplugged";
    }
    return "?";
}

}  // namespace

std::string format_event(const Event& event) {
    const bool transfer = event.kind == EventKind::BulkOut || event.kind == EventKind::BulkIn ||
                          event.kind == EventKind::Control;
    // Appended piece by piece: "+" + std::string trips GCC 12's -Wrestrict at -O3.
    std::string line = "+";
    // A claim submitted at 12500 µs gives "+12.5ms claim if 0 -> ok". An unplug is no request, so
    // it gets no outcome.
    line += ms(event.submitted_us) + " " + request(event);
    if (event.kind != EventKind::Unplugged) {
        line += " -> " + outcome(event, transfer);
    }
    return line;
}

}  // namespace qmr::emu
