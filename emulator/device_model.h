// SPDX-License-Identifier: LGPL-2.1-or-later
// What one emulated labeler does, independent of how requests reach it: the answers it
// queues, its kernel-driver and claim state, and the record of events.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "labeler_emulator.h"

namespace qmr::emu::detail {

Event make_event(EventKind kind, std::int64_t submitted_us, std::uint8_t endpoint = 0);

class DeviceModel {
  public:
    explicit DeviceModel(DeviceSpec spec);

    const DeviceSpec& spec() const { return spec_; }

    std::size_t record(Event event);
    Event& event(std::size_t index) { return events_.at(index); }
    const std::vector<Event>& events() const { return events_; }

    bool unplugged() const { return unplugged_; }
    void unplug(std::int64_t now_us);

    enum class Fate { Done, Pending, Unplug };
    struct Outcome {
        Fate fate = Fate::Done;
        int status = 0;
        int actual_length = 0;
        Bytes data;  // IN: the bytes to deliver
    };
    // A bulk OUT transfer carrying `data`; queues the answer when it completes normally.
    Outcome bulk_out(const Bytes& data);
    // A bulk IN transfer with room for `capacity` bytes was submitted.
    Outcome bulk_in(std::size_t capacity);
    struct Taken {
        Bytes bytes;
        bool overflow = false;  // a packet did not fit: the transfer ends with -EOVERFLOW
    };
    // What a waiting IN transfer with room for `capacity` bytes receives, if anything is
    // readable: whole packets of the queued pieces.
    std::optional<Taken> take_readable(std::size_t capacity);
    // An IN transfer of the host timed out: a piece held for that becomes readable.
    void in_timed_out();
    // A control transfer; `out_data` is its OUT data stage.
    Outcome control(const Bytes& setup, const Bytes& out_data);

    // Interface 0 as usbdevfs sees it; `client` identifies an open file.
    std::string driver_name() const;  // the kernel driver's, "usbfs" or "" for none
    int detach_kernel_driver();       // 0 or -errno
    int attach_kernel_driver();       // 1 bound, 0 no driver to bind, or -errno
    bool kernel_driver_bound() const { return spec_.kernel_driver_bound && !detached_; }
    int claim(const void* client);
    int release(const void* client);
    bool claimed_by(const void* client) const { return owner_ == client; }
    bool claimed_by_other(const void* client) const {
        return owner_ != nullptr && owner_ != client;
    }
    void forget(const void* client);

  private:
    struct Queued {
        Bytes bytes;
        bool held;  // waits for a timed-out IN transfer
    };

    void queue(const std::vector<Piece>& pieces);
    std::optional<std::vector<Piece>> answer_to(const Bytes& command);
    bool endless_active() const;
    Outcome control_in(const Bytes& setup);

    DeviceSpec spec_;
    std::vector<Event> events_;
    std::deque<Queued> in_queue_;
    int out_transfers_ = 0;
    int in_transfers_ = 0;
    std::size_t vendor_in_requests_ = 0;
    int endless_reads_ = 0;
    bool unplugged_ = false;
    bool detached_ = false;
    const void* owner_ = nullptr;
};

}  // namespace qmr::emu::detail
