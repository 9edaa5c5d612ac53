// SPDX-License-Identifier: LGPL-2.1-or-later
// The USB traffic trace of the libusb port, for diagnosing a labeler in the field: one GLib
// debug record per transfer in the port layer's log domain. GLib drops debug records unless
// G_MESSAGES_DEBUG names the domain (or "all"), and the port checks that before formatting, so
// a normal run neither prints nor pays for anything. Kept in this header so the formatting can
// be unit-tested without a device.
#pragma once

#include <glib.h>
#include <libusb.h>

#include <cstdarg>
#include <cstdio>
#include <span>
#include <string>

#include "prn_aps.h"

namespace prn_aps {

inline constexpr const char* kTraceDomain = "prn_aps";

// One finished transfer as the port saw it.
struct TracedTransfer {
    // Bit 7 gives the direction (set: device to host); a control request is on endpoint 0,
    // so it carries 0x00 or 0x80 after the direction bit of its bmRequestType.
    guint8 endpoint = 0;
    const aps_usb_ctrltransfer_t* setup = nullptr;  // only for a control request
    int requested = 0;                              // bytes the call asked to move
    int transferred = 0;                            // bytes that moved
    // OUT: every byte handed over, so a refused write still shows what it carried; IN: the
    // bytes received.
    std::span<const guint8> data;
    int result = 0;  // libusb's return code (a byte count for a control request)
};

// "bulk out ep 0x02 len 3/3: 1d 49 42 -> ok",
// "control out ep 0x00 type 0x41 req 0x02 value 0x0000 index 0x0000 len 0/0 -> ok",
// "bulk in ep 0x82 len 0/1 -> LIBUSB_ERROR_TIMEOUT".
inline std::string format_transfer(const TracedTransfer& transfer) {
    const bool in = (transfer.endpoint & LIBUSB_ENDPOINT_IN) != 0;
    char field[96];
    std::string line = transfer.setup != nullptr ? "control" : "bulk";
    std::snprintf(field, sizeof field, " %s ep 0x%02x", in ? "in" : "out", transfer.endpoint);
    line += field;
    if (transfer.setup != nullptr) {
        // The wire carries the low 16 bits of the wide fields, so that is what is shown.
        std::snprintf(field, sizeof field, " type 0x%02x req 0x%02x value 0x%04x index 0x%04x",
                      transfer.setup->bRequestType, transfer.setup->bRequest,
                      transfer.setup->wValue & 0xFFFFU, transfer.setup->wIndex & 0xFFFFU);
        line += field;
    }
    std::snprintf(field, sizeof field, " len %d/%d", transfer.transferred, transfer.requested);
    line += field;
    const char* separator = ": ";
    for (const guint8 byte : transfer.data) {
        std::snprintf(field, sizeof field, "%s%02x", separator, byte);
        line += field;
        separator = " ";
    }
    line += " -> ";
    line += transfer.result >= 0 ? "ok" : libusb_error_name(transfer.result);
    return line;
}

inline bool trace_enabled() {
    return g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kTraceDomain) == FALSE;
}

// GLib writes debug records on standard output, where the operator's messages go; a trace
// that was asked for moves them to standard error so that output stays as it is. Call before
// any thread starts (libusb_init may start one).
inline void trace_start() {
    if (trace_enabled()) {
        g_log_writer_default_set_use_stderr(TRUE);
    }
}

inline void trace_transfer(const TracedTransfer& transfer) {
    if (trace_enabled()) {
        g_log(kTraceDomain, G_LOG_LEVEL_DEBUG, "%s", format_transfer(transfer).c_str());
    }
}

// `result` is what libusb_control_transfer returned for `request`.
inline void trace_control(const aps_usb_ctrltransfer_t& request, int result) {
    if (!trace_enabled()) {
        return;
    }
    const guint8 direction = request.bRequestType & LIBUSB_ENDPOINT_IN;
    const int requested = static_cast<int>(request.wLength & 0xFFFFU);
    const int transferred = result > 0 ? result : 0;
    const std::size_t shown = static_cast<std::size_t>(direction != 0 ? transferred : requested);
    const std::span<const guint8> data = request.data != nullptr
                                             ? std::span<const guint8>(request.data, shown)
                                             : std::span<const guint8>();
    trace_transfer({direction, &request, requested, transferred, data, result});
}

// Opening, claiming and releasing, between the transfers.
inline void trace_step(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void trace_step(const char* format, ...) {
    if (trace_enabled()) {
        va_list args;
        va_start(args, format);
        g_logv(kTraceDomain, G_LOG_LEVEL_DEBUG, format, args);
        va_end(args);
    }
}

}  // namespace prn_aps
