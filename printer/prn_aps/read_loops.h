// SPDX-License-Identifier: LGPL-2.1-or-later
// The two reading loops of a libusb port, apart from libusb so they can be tested alone.
#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <span>

namespace prn_aps {

// One bulk IN transfer into `into` with a fixed 100 ms time-out: returns the libusb result
// and sets `transferred` (bytes may come with a time-out too).
using BulkIn = std::function<int(std::span<guint8> into, int& transferred)>;

inline constexpr unsigned kSilenceTimeoutMs = 100;

// Largest bulk packet of a full-speed device. A read with less room than the packet the device
// sends ends in an overflow and the rest of that packet is lost, so the flush offers a whole one.
inline constexpr std::size_t kFlushReadSize = 64;

struct Gathered {
    gint32 status;
    gint32 stored;
};

// Collects an answer that may arrive in pieces into `buffer`, one piece after the other.
// Always makes at least two transfers; after that goes on while data keeps coming without
// error, and stops once the buffer is full or a transfer overflowed the room left. The final
// time-out of a silent device is the normal end of an answer, so it counts as success; so does
// an overflow, which keeps the bytes that fit.
Gathered gather_answer(std::span<guint8> buffer, gint32 read_timeout, const BulkIn& transfer);

// Reads and throws away whole packets until a transfer brings nothing or fails. An overflow
// still means there was input, so it keeps draining.
void drain_input(const BulkIn& transfer);

}  // namespace prn_aps
