// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transfer_status.h"

#include <libusb.h>

#include "prn_aps.h"

namespace prn_aps {

// Reduces raw libusb results to the port layer's statuses, using nothing but the arguments.
gint32 write_status(int libusb_result, int transferred, int requested, gint32 write_timeout) {
    if (libusb_result == LIBUSB_SUCCESS) {
        // A short transfer is a failure although libusb reports success: 2 of 3 bytes gives
        // APS_WRITE_FAILED.
        return transferred == requested ? APS_OK : APS_WRITE_FAILED;
    }
    if (libusb_result == LIBUSB_ERROR_TIMEOUT && write_timeout != 0) {
        return APS_WRITE_TIMEOUT;
    }
    return APS_WRITE_FAILED;
}

gint32 read_status(int libusb_result, gint32 read_timeout) {
    if (libusb_result == LIBUSB_SUCCESS) {
        return APS_OK;
    }
    // gather_answer turns APS_READ_TIMEOUT into success, so with read_timeout 0 the same silence
    // ends as a failure.
    if (libusb_result == LIBUSB_ERROR_TIMEOUT && read_timeout != 0) {
        return APS_READ_TIMEOUT;
    }
    return APS_READ_FAILED;
}

gint32 control_status(int libusb_result) {
    // A control transfer returns its byte count, so positive results are successes too.
    return libusb_result < 0 ? APS_IO_ERROR : APS_OK;
}

gint32 release_status(int libusb_result) {
    return libusb_result != 0 ? APS_IO_ERROR : APS_OK;
}

}  // namespace prn_aps
