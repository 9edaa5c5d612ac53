// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_model.h"

#include <algorithm>
#include <cerrno>

#include "descriptors.h"
#include "replay_script.h"

namespace qmr::emu::detail {
namespace {

// The fields of a control request's setup packet that the answers here depend on. Bytes 4 and 5,
// the index field, are left out because nothing below consults them.
struct Setup {
    std::uint8_t request_type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t length;
};

// USB sends 16-bit fields low byte first. The setup bytes 80 06 00 01 00 00 12 00 give
// request_type 0x80, request 6, value 0x0100 and length 18. Bytes are read without a size check,
// so `setup` must hold at least eight.
Setup parse_setup(const Bytes& setup) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(setup[at] | (setup[at + 1] << 8));
    };
    return {setup[0], setup[1], u16(2), u16(6)};
}

// Cuts an answer to the length the host asked for: a request for 9 bytes of a longer configuration
// descriptor gets the first 9 and still succeeds.
DeviceModel::Outcome answered(Bytes data, std::uint16_t limit) {
    if (data.size() > limit) {
        data.resize(limit);
    }
    const int length = static_cast<int>(data.size());
    return {DeviceModel::Fate::Done, 0, length, std::move(data)};
}

// Linux reports a stalled endpoint as -EPIPE, with no data transferred.
DeviceModel::Outcome stalled() {
    return {DeviceModel::Fate::Done, -EPIPE, 0, {}};
}

// Translates a replayed answer into this model's terms. Status, length and data are passed on only
// for a finished transfer; a pending one has none yet, and an unplug keeps just its status.
DeviceModel::Outcome replayed(ReplayScript::Answer answer) {
    switch (answer.fate) {
        case ReplayScript::Fate::Pending:
            return {DeviceModel::Fate::Pending, 0, 0, {}};
        case ReplayScript::Fate::Unplug:
            return {DeviceModel::Fate::Unplug, answer.status, 0, {}};
        case ReplayScript::Fate::Done:
            break;
    }
    return {DeviceModel::Fate::Done, answer.status, answer.actual_length, std::move(answer.data)};
}

}  // namespace

Event make_event(EventKind kind, std::int64_t submitted_us, std::uint8_t endpoint) {
    Event event;
    event.kind = kind;
    event.endpoint = endpoint;
    event.submitted_us = submitted_us;
    return event;
}

// Input the device already holds at the start is not held back, so it is readable before any
// command is sent.
DeviceModel::DeviceModel(DeviceSpec spec) : spec_(std::move(spec)) {
    for (const Bytes& write : spec_.pending_input) {
        in_queue_.push_back({write, false});
    }
}

// Events are only ever appended, so the returned index stays good for event() later. A reference
// from event() does not: the next record() may reallocate the vector.
std::size_t DeviceModel::record(Event event) {
    events_.push_back(std::move(event));
    return events_.size() - 1;
}

// Repeated calls leave a single Unplugged event, stamped with the time of the first one.
void DeviceModel::unplug(std::int64_t now_us) {
    if (unplugged_) {
        return;
    }
    unplugged_ = true;
    Event event = make_event(EventKind::Unplugged, now_us);
    event.completed_us = now_us;
    record(std::move(event));
}

DeviceModel::Outcome DeviceModel::bulk_out(const Bytes& data) {
    if (spec_.replay) {
        return replayed(spec_.replay->bulk_out(spec_.bulk_out_endpoint, data));
    }
    const int size = static_cast<int>(data.size());
    // Counts from 1 and includes transfers that fail, so key 1 in out_faults is the first bulk
    // OUT. Replayed devices return earlier and are not counted.
    const auto fault = spec_.out_faults.find(++out_transfers_);
    if (fault != spec_.out_faults.end()) {
        switch (fault->second) {
            case OutFault::Stall:
                return {Fate::Done, -EPIPE, 0, {}};
            case OutFault::ShortWrite:
                // Reports success with half the bytes, 2 of 5 for example. Like the other faults
                // it returns before answer_to(), so the command gets no reply.
                return {Fate::Done, 0, size / 2, {}};
            case OutFault::Timeout:
                return {Fate::Pending, 0, 0, {}};
            case OutFault::Unplug:
                return {Fate::Unplug, -ENODEV, 0, {}};
        }
    }
    if (auto pieces = answer_to(data)) {
        queue(*pieces);
    }
    return {Fate::Done, 0, size, {}};
}

// The callback is asked before the fixed replies. If it returns an empty list rather than nullopt,
// the search ends there and nothing is queued. Fixed replies need the whole transfer to match byte
// for byte, and the first match wins.
std::optional<std::vector<Piece>> DeviceModel::answer_to(const Bytes& command) {
    if (spec_.on_command) {
        if (auto pieces = spec_.on_command(command)) {
            return pieces;
        }
    }
    for (const auto& reply : spec_.replies) {
        if (reply.command == command) {
            return reply.pieces;
        }
    }
    return std::nullopt;
}

void DeviceModel::queue(const std::vector<Piece>& pieces) {
    for (const auto& piece : pieces) {
        in_queue_.push_back({piece.bytes, piece.arrival == Arrival::AfterTimedOutRead});
    }
}

DeviceModel::Outcome DeviceModel::bulk_in(std::size_t capacity) {
    if (spec_.replay) {
        return replayed(spec_.replay->bulk_in(spec_.bulk_in_endpoint, capacity));
    }
    // Every submitted read counts, including those that end up pending; the transfer with this
    // number, counted from 1, removes the device even if input is queued.
    if (++in_transfers_ == spec_.unplug_at_in_transfer) {
        return {Fate::Unplug, -ENODEV, 0, {}};
    }
    if (auto taken = take_readable(capacity)) {
        const int length = static_cast<int>(taken->bytes.size());
        return {Fate::Done, taken->overflow ? -EOVERFLOW : 0, length, std::move(taken->bytes)};
    }
    // Endless input starts only when the queue has nothing readable, and gives one byte per
    // transfer until endless_input_reads is used up. After that, reads stay pending.
    if (endless_active() && capacity > 0) {
        ++endless_reads_;
        // endless_active() has checked that there is a byte.
        return {Fate::Done, 0, 1, {spec_.endless_input_byte.value_or(0)}};
    }
    return {Fate::Pending, 0, 0, {}};
}

bool DeviceModel::endless_active() const {
    return spec_.endless_input_byte && endless_reads_ < spec_.endless_input_reads;
}

void DeviceModel::in_timed_out() {
    // The queue is read front first: a held piece further back waits for a time-out of its own.
    if (!in_queue_.empty()) {
        in_queue_.front().held = false;
    }
}

// As a host controller moves a device's packets into one IN transfer: whole packets while they
// fit, until a short packet ends the transfer. A packet longer than the room left fills the room
// and is otherwise lost (an overflow). The transfer ends early where a real one would wait for
// more packets: when nothing else is readable yet.
std::optional<DeviceModel::Taken> DeviceModel::take_readable(std::size_t capacity) {
    // nullopt means the transfer must keep waiting. That differs from an empty Taken, which a
    // queued piece of no bytes produces: it completes the transfer with length 0.
    if (in_queue_.empty() || in_queue_.front().held) {
        return std::nullopt;
    }
    constexpr auto kPacket = static_cast<std::size_t>(kMaxPacket);
    Taken taken;
    // With a 100-byte piece, room for 200 takes 64 and then 36 bytes, and the short packet ends
    // the transfer. Room for 80 takes 64, then 16 of the remaining 36, and overflows. Room for 64
    // takes one packet and leaves 36 for the next read.
    while (!in_queue_.empty() && !in_queue_.front().held) {
        Bytes& piece = in_queue_.front().bytes;
        const std::size_t packet = std::min(piece.size(), kPacket);
        const std::size_t room = capacity - taken.bytes.size();
        const std::size_t moved = std::min(packet, room);
        const auto end = piece.begin() + static_cast<std::ptrdiff_t>(packet);
        taken.bytes.insert(taken.bytes.end(), piece.begin(),
                           piece.begin() + static_cast<std::ptrdiff_t>(moved));
        // Removes the whole packet, not just the part that was moved, so the excess of an overflow
        // never shows up in a later read.
        piece.erase(piece.begin(), end);
        if (piece.empty()) {
            in_queue_.pop_front();
        }
        taken.overflow = moved < packet;
        if (taken.overflow || packet < kPacket || moved == room) {
            break;
        }
    }
    return taken;
}

DeviceModel::Outcome DeviceModel::control(const Bytes& setup, const Bytes& out_data) {
    if (spec_.replay) {
        return replayed(spec_.replay->control(setup, out_data));
    }
    if (spec_.control_stall) {
        return stalled();
    }
    const Setup s = parse_setup(setup);
    // Bit 7 of the request type is the direction. Requests towards the device are all accepted in
    // full and change no state here.
    if (s.request_type & 0x80) {
        return control_in(setup);
    }
    return {Fate::Done, 0, static_cast<int>(out_data.size()), {}};
}

DeviceModel::Outcome DeviceModel::control_in(const Bytes& setup) {
    constexpr std::uint8_t kGetStatus = 0, kGetDescriptor = 6, kGetConfiguration = 8;
    const Setup s = parse_setup(setup);
    if (s.request_type == 0xC1) {
        const auto& answers = spec_.control_in_answers;
        if (answers.empty()) {
            return answered({}, s.length);
        }
        // Each vendor request takes the next answer and the last one repeats: answers {1, 0} yield
        // 1, 0, 0 and so on. The request code plays no part.
        const std::size_t i = std::min(vendor_in_requests_++, answers.size() - 1);
        return answered({answers[i]}, s.length);
    }
    if ((s.request_type & 0x60) != 0) {
        return stalled();  // class or vendor requests this device does not know
    }
    if (s.request == kGetStatus) {
        return answered({0, 0}, s.length);
    }
    if (s.request == kGetConfiguration && s.request_type == 0x80) {
        return answered({1}, s.length);
    }
    if (s.request == kGetDescriptor && s.request_type == 0x80) {
        const auto type = static_cast<std::uint8_t>(s.value >> 8);
        const auto index = static_cast<std::uint8_t>(s.value & 0xFF);
        if (type == 1 && index == 0) {
            return answered(device_descriptor(spec_), s.length);
        }
        if (type == 2 && index == 0) {
            return answered(configuration_descriptor(spec_), s.length);
        }
        if (type == 3) {
            // A string the device lacks falls through to the stall at the end, as does any other
            // unknown descriptor.
            if (auto text = string_descriptor(spec_, index)) {
                return answered(std::move(*text), s.length);
            }
        }
    }
    return stalled();
}

std::string DeviceModel::driver_name() const {
    if (kernel_driver_bound()) {
        return spec_.kernel_driver;
    }
    return owner_ != nullptr ? "usbfs" : "";
}

// Only the flag changes, not the spec, so attach_kernel_driver() can still tell that there is a
// driver to bring back.
int DeviceModel::detach_kernel_driver() {
    if (!kernel_driver_bound()) {
        return -ENODATA;
    }
    detached_ = true;
    return 0;
}

// Binding is refused while a client holds the interface, so a kernel driver and a claim never
// coexist.
int DeviceModel::attach_kernel_driver() {
    if (kernel_driver_bound() || owner_ != nullptr) {
        return -EBUSY;
    }
    if (!spec_.kernel_driver_bound) {
        return 0;
    }
    detached_ = false;
    return 1;
}

// Claiming again by the holder succeeds without effect. Otherwise a bound kernel driver has to be
// detached first. A null owner_ means unclaimed, so `client` must not be null.
int DeviceModel::claim(const void* client) {
    if (owner_ == client) {
        return 0;
    }
    if (kernel_driver_bound() || spec_.claim_busy || owner_ != nullptr) {
        return -EBUSY;
    }
    owner_ = client;
    return 0;
}

int DeviceModel::release(const void* client) {
    if (owner_ != client) {
        return -EINVAL;
    }
    owner_ = nullptr;
    return 0;
}

// Drops the client's claim if it has one; unlike release(), a client without a claim is not an
// error.
void DeviceModel::forget(const void* client) {
    if (owner_ == client) {
        owner_ = nullptr;
    }
}

}  // namespace qmr::emu::detail
