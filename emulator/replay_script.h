// SPDX-License-Identifier: LGPL-2.1-or-later
// A recorded labeler answering a new run from its trace (qmr-labeler-sim --replay).
//
// The run's transfers are matched against the trace in the order it was recorded: a bulk IN
// transfer must be the next IN child of the URB matched before it; a bulk OUT or control
// transfer must be the next top-level URB not yet matched, or repeat one already matched (the
// trace keeps an identical request once). A bulk OUT must carry the recorded bytes, a control
// transfer the recorded setup packet (and OUT data stage). An URB the recording reaped as
// discarded (-ENOENT) is a time-out: it stays unanswered until the run discards it, after the
// run's own time-out, as on the wire. The first transfer that fits nothing leaves the
// recording: it is remembered, and the device leaves the bus so that the run ends at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ioctl_trace.h"

namespace qmr::emu {

class ReplayScript {
  public:
    explicit ReplayScript(IoctlTrace trace);

    enum class Fate {
        Done,     // completes now with `status` and `data` (IN) or `actual_length` (OUT)
        Pending,  // a recorded time-out: completes when the run discards it
        Unplug,   // the device is gone (recorded as such, or the run left the recording)
    };
    struct Answer {
        Fate fate = Fate::Done;
        int status = 0;
        int actual_length = 0;
        std::vector<std::uint8_t> data;
    };

    Answer bulk_out(std::uint8_t endpoint, const std::vector<std::uint8_t>& data);
    Answer bulk_in(std::uint8_t endpoint, std::size_t capacity);
    Answer control(const std::vector<std::uint8_t>& setup,
                   const std::vector<std::uint8_t>& out_data);

    // The endpoints the recorded labeler used (0x02 and 0x82 when the trace has none).
    std::uint8_t bulk_out_endpoint() const;
    std::uint8_t bulk_in_endpoint() const;

    // How the run left the recording, if it did: "request 7 of the run, ..., is not in the
    // recording, which has next: ...".
    const std::optional<std::string>& divergence() const { return divergence_; }
    // The first recorded transfer the run never made, once it has ended.
    std::optional<std::string> unmade() const;
    int requests() const { return requests_; }

  private:
    struct Request {
        std::uint8_t type;
        std::uint8_t endpoint;
        std::vector<std::uint8_t> bytes;  // OUT data, or a control transfer's setup + OUT data
        std::size_t length;               // the transfer's buffer length
    };

    bool fits(int node, const Request& request) const;
    int next_in(const Request& request) const;
    int next_top(const Request& request) const;
    int first_unused_top() const;
    Answer take(int node);
    Answer take_top(const Request& request);
    Answer leave(const Request& request, int expected);
    std::string describe_node(int node) const;

    IoctlTrace trace_;
    std::vector<bool> used_;
    std::vector<std::size_t> next_child_;  // per node: its first child not yet matched
    int previous_ = -1;                    // the node matched last
    int last_repeat_ = -1;
    int requests_ = 0;
    bool left_ = false;
    std::optional<std::string> divergence_;
};

// One transfer as the messages name it: "bulk OUT 0x02 [3] 1d 49 44".
std::string describe_transfer(std::uint8_t type, std::uint8_t endpoint,
                              const std::vector<std::uint8_t>& bytes, std::size_t length);

}  // namespace qmr::emu
