// SPDX-License-Identifier: LGPL-2.1-or-later
/* A program of the suite linking the installed port layer through pkg-config: opens the APS
 * mechanism, asks for its identity and prints the answer. Exit 0 when it answered, 2 when the
 * port layer reported the device as not found (with the suite's error codes), 1 otherwise.
 * It also links the vendor-library printer's status query, which knows no status for an APS
 * port. */
#include <prn_aps.h>
#include <qmr_error.h>
#include <stdio.h>

int main(void) {
    static const guint8 identify[] = {0x1b, 0x49};
    guint8 answer[64] = {0};
    GError* error = NULL;
    int status = 1;

    aps_libusb_init();
    aps_handle_usb_t port = aps_open(0x1ad4, 0x0011, &error);
    if (port == NULL) {
        const int not_found = error != NULL && error->domain == ERROR_DOMAIN_USB &&
                              error->code == USB_DEVICE_NOT_FOUND;
        printf("not opened: %s\n", error != NULL ? error->message : "(no error)");
        g_clear_error(&error);
        aps_libusb_exit();
        return not_found ? 2 : 1;
    }
    aps_set_write_timeout(port, 2000);
    aps_set_read_timeout(port, 2000);
    if (aps_write(port, identify, (gint32)sizeof identify) == APS_OK &&
        aps_read_new(port, answer, (gint32)sizeof answer - 1) == APS_OK) {
        printf("answer: %.*s\n", (int)aps_get_readed_new(), (const char*)answer);
        status = gebe_usb_status(port, NULL) == 15 ? 0 : 1;
    }
    aps_close(port);
    aps_libusb_exit();
    return status;
}
