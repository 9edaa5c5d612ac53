// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_record.h"

#include <sstream>

namespace qmr::test {

// Turns recorded device events and printed text into values a test can compare: events picked by
// kind, bulk OUT payloads, a readable trace and waiting times. bulk_out goes through of_kind, and
// both keep the order of the recording. The free functions return new values and share no state,
// while CStrings owns the strings behind the pointers it hands out.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

std::vector<Event> of_kind(const std::vector<Event>& events, EventKind kind) {
    std::vector<Event> picked;
    for (const Event& event : events) {
        if (event.kind == kind) {
            picked.push_back(event);
        }
    }
    return picked;
}

std::vector<Bytes> bulk_out(const std::vector<Event>& events) {
    std::vector<Bytes> out;
    for (const Event& event : of_kind(events, EventKind::BulkOut)) {
        out.push_back(event.data);
    }
    return out;
}

std::string trace(const std::vector<Event>& events) {
    std::string out;
    for (const Event& event : events) {
        out += qmr::emu::format_event(event) + "\n";
    }
    return out;
}

std::int64_t least_wait_us(const std::vector<Event>& events, std::size_t index) {
    const Event& event = events.at(index);
    // The first request has none before it, so its wait counts from 0. With ends at 100 and 350,
    // index 1 gives 250.
    const std::int64_t answered_before = index == 0 ? 0 : events[index - 1].completed_us;
    return event.completed_us - answered_before;
}

Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

CStrings::CStrings(std::vector<std::string> items) : items_(std::move(items)) {
    pointers_.reserve(items_.size() + 1);
    // Taken after the move into items_, as a short string may hold its characters inside the
    // object itself.
    for (std::string& item : items_) {
        pointers_.push_back(item.data());
    }
    pointers_.push_back(nullptr);
}

}  // namespace qmr::test
