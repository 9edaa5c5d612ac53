// SPDX-License-Identifier: LGPL-2.1-or-later
// A scripted stand-in for the vendor library's five calls, linked in its place so the
// back-end's slot logic, status bytes and reader thread can be driven and observed.
#pragma once

#include <gebe_vendor_api.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gebe_double {

using Bytes = std::vector<std::uint8_t>;

struct Write {
    int handle;
    Bytes data;
    bool count_place;  // whether a place for the count written was passed
    unsigned timeout_ms;
};

struct Read {
    bool ok;
    Bytes bytes;
};

struct Library {
    std::mutex mutex;
    std::condition_variable changed;

    // Script.
    bool list_ok = true;
    std::map<unsigned, std::pair<unsigned, unsigned>> slots;  // slot -> (vid, pid)
    std::map<unsigned, int> open_results;                     // slot -> handle (default 0)
    int write_result = 1;
    unsigned written_reported = 0;
    std::deque<Read> reads;  // when empty, a read waits briefly and brings nothing

    // Record.
    int list_calls = 0;
    std::vector<unsigned> opened_slots;
    std::vector<std::string> opened_serials;
    std::vector<int> closed;
    std::vector<Write> writes;
    int read_calls = 0;
    std::vector<std::string> reader_thread_names;
};

Library& library();
// The serial number the double lists for `slot`.
std::string serial_of(unsigned slot);

}  // namespace gebe_double
