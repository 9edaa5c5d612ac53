// SPDX-License-Identifier: LGPL-2.1-or-later
// umockdev-record's usbdevfs trace (`umockdev-record --ioctl NODE=FILE`), read back.
//
// umockdev writes the URBs a program reaped as a tree, one line a node, its depth in leading
// spaces: a bulk IN URB is a child of the URB reaped just before it, every other URB (bulk OUT,
// control) is a top-level node, and an OUT or control URB equal to an earlier one in all its
// fields is not written again: the IN URBs after a repeat become further children of the first.
// Failed ioctls, discards and driver requests are not written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr::emu {

struct TraceUrb {
    std::uint8_t type = 0;  // USBDEVFS_URB_TYPE_*: 2 control, 3 bulk
    std::uint8_t endpoint = 0;
    int status = 0;  // 0 or -errno as reaped; -ENOENT: the program discarded it
    unsigned flags = 0;
    int buffer_length = 0;
    int actual_length = 0;
    // IN endpoints: the bytes received; otherwise the whole buffer (a control URB's setup
    // packet first, then its data stage as reaped).
    std::vector<std::uint8_t> buffer;

    bool in() const { return (endpoint & 0x80U) != 0; }
};

struct TraceNode {
    std::string name;  // e.g. USBDEVFS_REAPURBNDELAY
    int depth = 0;
    int parent = -1;              // index of the parent node, -1 at the top
    std::vector<int> children;    // in the order they were written
    std::optional<TraceUrb> urb;  // for the REAPURB nodes
};

struct IoctlTrace {
    std::string device;            // the node the trace was made on ("@DEV" line), may be empty
    std::vector<TraceNode> nodes;  // in the order of the file
    std::vector<int> top;          // the top-level nodes, in order
};

struct TraceResult {
    std::optional<IoctlTrace> trace;
    std::string error;  // why there is none: "line 3: ..."
};

// Reads the whole trace; any line it cannot take makes it fail with the line's number.
TraceResult parse_ioctl_trace(std::string_view text);

}  // namespace qmr::emu
