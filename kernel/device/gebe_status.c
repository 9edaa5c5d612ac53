// SPDX-License-Identifier: LGPL-2.1-or-later
/* gebe-status: the port layer's status reader for the GeBE printer, as a program of the suite
 * would use it (the tool never asks for it). Opens 19db:4fdd, asks gebe_usb_status until the
 * printer's answer has come in, prints that status, closes. Exit 0 with a status, 1 when no
 * port opened, 2 when no status came within the wait (the answer is immediate on the bed). */
#include <prn_aps.h>
#include <stdio.h>

enum { kUnknown = 15, kPolls = 100, kPollMs = 100 };

int main(void) {
    GError* error = NULL;
    aps_libusb_init();
    aps_handle_usb_t port = aps_open(0x19db, 0x4fdd, &error);
    if (port == NULL) {
        printf("not opened: %s\n", error != NULL ? error->message : "(no error)");
        g_clear_error(&error);
        aps_libusb_exit();
        return 1;
    }
    guint8 status = gebe_usb_status(port, NULL);
    for (int poll = 0; status == kUnknown && poll < kPolls; ++poll) {
        g_usleep(kPollMs * 1000);
        status = gebe_usb_status(port, NULL);
    }
    if (status == kUnknown) {
        printf("no status\n");
    } else {
        printf("status 0x%02x\n", status);
    }
    aps_close(port);
    aps_libusb_exit();
    return status == kUnknown ? 2 : 0;
}
