/* Printer port layer: one opaque port handle over the labelers' USB back-ends. */
#ifndef PRN_APS_H
#define PRN_APS_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct saps_handle_usb* aps_handle_usb_t;

enum {
    APS_OK = 0,
    APS_NOT_IMPLEMENTED = -1,
    APS_IO_ERROR = -2,
    APS_INVALID_MODEL = -3,
    APS_INVALID_MODEL_TYPE = -4,
    APS_INVALID_PORT = -5,
    APS_INVALID_PORT_TYPE = -6,
    APS_NAME_TOO_LONG = -7,
    APS_INVALID_URI = -8,
    APS_INVALID_BAUDRATE = -9,
    APS_INVALID_HANDSHAKE = -10,
    APS_INVALID_TIMEOUT = -11,
    APS_OPEN_FAILED = -12,
    APS_CLOSE_FAILED = -13,
    APS_WRITE_FAILED = -14,
    APS_WRITE_TIMEOUT = -15,
    APS_READ_FAILED = -16,
    APS_READ_TIMEOUT = -17,
    APS_SYNC_FAILED = -18,
    APS_FLUSH_FAILED = -19,
    APS_INVALID_STATUS = -20,
    APS_PORT_NOT_OPEN = -21,
    APS_PORT_ALREADY_OPEN = -22,
    APS_INVALID_PARALLEL_MODE = -23,
    APS_INVALID_USB_PATH = -24,
    APS_USB_DEVICE_NOT_FOUND = -25,
    APS_USB_DEVICE_BUSY = -26,
    APS_PORT_NAME_TOO_LONG = -27,
    APS_ETHERNET_EAI_ERROR = -28,
    APS_ETHERNET_SOCKET_ERROR = -29,
    APS_ETHERNET_FCNTL_ERROR = -30,
    APS_ETHERNET_CONNECT_ERROR = -31,
    APS_OPEN_TIMEOUT = -32
};

/* One control transfer on the default endpoint; only the low 16 bits of the wide fields go
 * on the wire. For an IN request the device fills `data`; `data` is NULL when wLength is 0. */
typedef struct {
    guint8 bRequestType;
    guint8 bRequest;
    guint32 wValue;
    guint32 wIndex;
    guint32 wLength;
    guint8* data;
} aps_usb_ctrltransfer_t;

void aps_libusb_init(void);
void aps_libusb_exit(void);

/* Returns NULL when no port opened; `err` (may be NULL) then receives an error record, except
 * for a vendor-library printer that did not open. */
aps_handle_usb_t aps_open(gint32 idVendor, gint32 idProduct, GError** err);
gint32 aps_close(aps_handle_usb_t port);

gint32 aps_write(aps_handle_usb_t port, const guint8* buf, gint32 size);
/* One transfer with the port's read time-out. */
gint32 aps_read(aps_handle_usb_t port, guint8* buf, gint32 size);
/* Gathers an answer that may come in pieces, until the device falls silent for 100 ms. */
gint32 aps_read_new(aps_handle_usb_t port, guint8* buf, gint32 size);
/* Bytes stored by the last aps_read_new of the process, on any port. */
gint32 aps_get_readed_new(void);
/* Drops pending input; never fails. */
gint32 aps_flush(aps_handle_usb_t port);
gint32 aps_usb_control(aps_handle_usb_t port, aps_usb_ctrltransfer_t request);

/* Milliseconds; 0 waits without limit. */
gint32 aps_set_write_timeout(aps_handle_usb_t port, gint32 timeout_ms);
gint32 aps_set_read_timeout(aps_handle_usb_t port, gint32 timeout_ms);

/* The vendor-library printer's status (bits 0x01, 0x02, 0x04, 0x40 built from its status
 * bytes); 15 while none is known or after the printer was lost. The first call starts a
 * background reader ("GeBEStatus") and sends the printer its status query. `error` is never
 * filled. */
guint8 gebe_usb_status(aps_handle_usb_t port, GError** error);

#ifdef __cplusplus
}
#endif

#endif /* PRN_APS_H */
