// SPDX-License-Identifier: LGPL-2.1-or-later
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

/* Why aps_open_explained gave no port. */
enum {
    APS_OPEN_OPENED = 0,        /* a port was returned */
    APS_OPEN_NOT_PRESENT = 1,   /* no attached device has these identifiers */
    APS_OPEN_NO_PERMISSION = 2, /* the device node is not open to this user (LIBUSB_ERROR_ACCESS) */
    /* claimed by another program, or held by a kernel driver that could not be detached
     * (LIBUSB_ERROR_BUSY, at opening or at claiming interface 0) */
    APS_OPEN_BUSY = 3,
    APS_OPEN_GONE = 4,      /* the device left the bus during the open (LIBUSB_ERROR_NO_DEVICE) */
    APS_OPEN_USB_ERROR = 5, /* any other libusb error; see `error_name` */
    /* more than one attached device fits the choice (aps_open_by_serial, aps_open_by_port);
     * none of them was opened */
    APS_OPEN_AMBIGUOUS = 6,
    /* the vendor library that drives this device could not be loaded (aps_open_listed only) */
    APS_OPEN_NO_LIBRARY = 7
};

/* What one open attempt met. The device is the first one libusb lists with the identifiers;
 * its place is 0/0 and its identifiers 0 when none is attached. */
typedef struct {
    gint32 reason;           /* APS_OPEN_* */
    gint32 libusb_error;     /* libusb's code, 0 when there was none */
    const gchar* error_name; /* libusb's static name of that code ("LIBUSB_ERROR_IO"), or NULL */
    guint8 bus_number;
    guint8 device_address;
    guint16 idVendor;
    guint16 idProduct;
} aps_open_outcome_t;

/* aps_open that also tells why it gave no port. `outcome` (may be NULL) is always filled;
 * the error record is the one aps_open makes. A vendor-library printer that does not open
 * counts as not present. */
aps_handle_usb_t aps_open_explained(gint32 idVendor, gint32 idProduct, aps_open_outcome_t* outcome,
                                    GError** err);

/* Kinds of attached device the listing names. */
enum {
    APS_KIND_UNKNOWN = 0, /* another product of one of the labelers' vendors */
    APS_KIND_APS = 1,     /* 1ad4:0011 */
    APS_KIND_PRT = 2,     /* 2aaf:5562 */
    APS_KIND_GEBE = 3     /* 19db:4fdd */
};

/* Whether this user may open a listed device's node, found without opening it. */
enum {
    APS_ACCESS_OK = 0,
    APS_ACCESS_DENIED = 1,
    APS_ACCESS_GONE = 2, /* the node went away: the device left the bus */
    APS_ACCESS_ERROR = 3 /* another failure; see `access_errno` */
};

/* One attached device of the labelers' vendors. */
typedef struct {
    guint8 bus_number;
    guint8 device_address;
    guint16 idVendor;
    guint16 idProduct;
    gint32 kind;             /* APS_KIND_* */
    gint32 descriptor_error; /* libusb's code when the device descriptor could not be read
                              * (the identifiers then come from sysfs, or stay 0); else 0 */
    gchar* serial;           /* the device's serial number as the kernel read it; NULL if none */
    gchar* driver;           /* kernel driver bound to interface 0; NULL when none */
    gint32 access;           /* APS_ACCESS_* */
    gint32 access_errno;     /* errno of the check when `access` is APS_ACCESS_ERROR, else 0 */
    gboolean held;           /* another program has claimed interface 0 (its driver is usbfs) */
} aps_device_info_t;

/* Lists the attached devices of the labelers' three vendors, in libusb's order, from what the
 * kernel already knows: nothing is sent to a device, nothing is claimed or detached, and no
 * device is opened. Call between aps_libusb_init and aps_libusb_exit. Returns the number of
 * entries stored in `*devices` (release them with aps_free_device_list), or APS_IO_ERROR when
 * the bus could not be listed (then `*devices` is NULL). */
gint32 aps_list_devices(aps_device_info_t** devices);
void aps_free_device_list(aps_device_info_t* devices, gint32 count);

/* Whether `text` is a USB port path, the kernel's name for a device's place: BUS-PORT[.PORT...]
 * ("1-1.2"), decimal numbers from 1 to 255, at most seven ports. */
gboolean aps_valid_port_path(const gchar* text);

/* The USB port path of the attached device at `bus_number`/`device_address`, from sysfs;
 * NULL when sysfs does not tell. Opens nothing. g_free() the result. */
gchar* aps_usb_port_path(guint8 bus_number, guint8 device_address);

/* Like aps_open_explained, but only the device with the identifiers at USB port path
 * `port_path` is considered and, when `serial` is not NULL, only if its serial number (as the
 * kernel read it) equals `serial`. No other device is opened. For the vendor-library printer
 * the printer at the port is opened through the library by the serial the kernel read. */
aps_handle_usb_t aps_open_by_port(gint32 idVendor, gint32 idProduct, const gchar* port_path,
                                  const gchar* serial, aps_open_outcome_t* outcome, GError** err);

/* Like aps_open_explained, but only the device with the identifiers whose serial number (as
 * the kernel read it; for the vendor-library printer, as its library lists it) equals `serial`.
 * When several devices carry it, none is opened and the outcome is APS_OPEN_AMBIGUOUS. */
aps_handle_usb_t aps_open_by_serial(gint32 idVendor, gint32 idProduct, const gchar* serial,
                                    aps_open_outcome_t* outcome, GError** err);

/* One listed device with its USB port path. */
typedef struct {
    aps_device_info_t info;
    gchar* port_path; /* BUS-PORT[.PORT...] from libusb's port numbers; NULL when not known */
} aps_listed_device_t;

/* aps_list_devices, each device with its port path, from one listing. Returns the number of
 * entries stored in `*devices` (release them with aps_free_listed_devices), or APS_IO_ERROR
 * when the bus could not be listed (then `*devices` is NULL). Opens nothing. */
gint32 aps_list_devices_with_ports(aps_listed_device_t** devices);
void aps_free_listed_devices(aps_listed_device_t* devices, gint32 count);

/* Opens the one device a listing gave at `bus_number`/`device_address`, and no other. It must
 * still have `idVendor`/`idProduct` and, when `serial` is not NULL, that serial number as the
 * kernel read it; otherwise it left the bus or was replaced since the listing, and the outcome
 * is APS_OPEN_GONE. Nothing is searched or matched here: the caller chose the device. The
 * vendor-library printer is opened through its library, as the printer that carries the
 * listed serial; APS_OPEN_NO_LIBRARY when the library cannot be loaded. */
aps_handle_usb_t aps_open_listed(guint8 bus_number, guint8 device_address, gint32 idVendor,
                                 gint32 idProduct, const gchar* serial, aps_open_outcome_t* outcome,
                                 GError** err);

/* The serial number of an open port as known without asking the device: the kernel's for a
 * libusb port, the vendor library's for its printer; NULL when unknown. g_free() it. */
gchar* aps_port_serial_number(aps_handle_usb_t port);

/* libusb's static name of one of its error codes ("LIBUSB_ERROR_IO"). */
const gchar* aps_usb_error_name(gint32 libusb_error);

#ifdef __cplusplus
}
#endif

#endif /* PRN_APS_H */
