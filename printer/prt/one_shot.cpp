// SPDX-License-Identifier: LGPL-2.1-or-later
#include "one_shot.h"

#include <cstdio>

#include "hex_exchange.h"

namespace prt {
namespace {

constexpr guint8 kResetRequestType = 0x41;  // host to device, vendor, interface
constexpr guint8 kResetRequest = 2;
constexpr gulong kResetPauseUs = 2'000'000;

}  // namespace

OperationResult go_reset(aps_handle_usb_t port) {
    const aps_usb_ctrltransfer_t request{kResetRequestType, kResetRequest, 0, 0, 0, nullptr};
    // The device drops off the bus while resetting, so the outcome says nothing useful.
    (void)aps_usb_control(port, request);
    g_usleep(kResetPauseUs);
    return {{"\tReset done!\n"}, std::nullopt, std::nullopt, std::nullopt, false};
}

void go_calibrate_prt(aps_handle_usb_t port, gint32 label_len) {
    g_autofree gchar* command = g_strdup_printf("1b 43 %02x 1e 1e 01 01", label_len);
    g_free(write_data(port, command, FALSE));
}

void go_shift_label(aps_handle_usb_t port) {
    g_free(write_data(port, "1d 54", FALSE));
}

}  // namespace prt
