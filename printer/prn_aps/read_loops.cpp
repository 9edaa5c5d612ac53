// SPDX-License-Identifier: LGPL-2.1-or-later
#include "read_loops.h"

#include <libusb.h>

#include <array>

#include "prn_aps.h"
#include "transfer_status.h"

namespace prn_aps {

Gathered gather_answer(std::span<guint8> buffer, gint32 read_timeout, const BulkIn& transfer) {
    Gathered result{APS_OK, 0};
    int wait = 2;
    bool more = true;
    while (more) {
        const std::size_t room = buffer.size() - static_cast<std::size_t>(result.stored);
        if (room == 0) {
            // A full buffer ends the answer: nothing more could be stored anyway.
            return {APS_OK, result.stored};
        }
        int transferred = 0;
        const int rc =
            transfer(buffer.subspan(static_cast<std::size_t>(result.stored)), transferred);
        result.stored += transferred;
        if (rc == LIBUSB_ERROR_OVERFLOW) {
            // The device said more than there was room for: what fit is the answer, the rest
            // of that packet is gone.
            return {APS_OK, result.stored};
        }
        result.status = read_status(rc, read_timeout);
        if (wait > 0) {
            --wait;
        }
        more = (transferred > 0 && result.status == APS_OK) || wait > 0;
    }
    if (result.status == APS_READ_TIMEOUT) {
        result.status = APS_OK;
    }
    return result;
}

void drain_input(const BulkIn& transfer) {
    std::array<guint8, kFlushReadSize> scratch{};
    bool input = true;
    while (input) {
        int transferred = 0;
        const int rc = transfer(scratch, transferred);
        input = (rc == LIBUSB_SUCCESS && transferred > 0) || rc == LIBUSB_ERROR_OVERFLOW;
    }
}

}  // namespace prn_aps
