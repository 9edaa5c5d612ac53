// SPDX-License-Identifier: LGPL-2.1-or-later
// The public port operations: the checks common to every back-end, then the operation of the
// back-end that opened the port.
#include "prn_aps.h"

#include <libusb.h>

#include "device_listing.h"
#include "gebe_backend.h"
#include "libusb_backend.h"
#include "port_record.h"

namespace {

// Checks the arguments of the public calls, then passes them to the back-end. aps_open_explained
// chooses the back-end from the identifiers; later calls on that port follow its table. This count
// is shared by all ports: aps_read_new sets it and aps_get_readed_new returns it, so it has to be
// fetched before the next aps_read_new on any port.
gint32 bytes_readed_new = 0;

// A negative size or a missing buffer can only be a caller's mistake; refuse it rather than
// hand libusb a length it would misread.
bool bad_buffer(const guint8* buf, gint32 size) {
    // A null buffer passes with size 0, since nothing is moved; null with size 4 or any buffer
    // with size -1 is refused.
    return size < 0 || (size > 0 && buf == nullptr);
}

}  // namespace

extern "C" {

void aps_libusb_init(void) {
    prn_aps::libusb_backend_init();
}

void aps_libusb_exit(void) {
    prn_aps::libusb_backend_exit();
}

aps_handle_usb_t aps_open(gint32 idVendor, gint32 idProduct, GError** err) {
    return aps_open_explained(idVendor, idProduct, nullptr, err);
}

aps_handle_usb_t aps_open_explained(gint32 idVendor, gint32 idProduct, aps_open_outcome_t* outcome,
                                    GError** err) {
    // Zeroed first because the vendor-library branch sets nothing but the reason. It is also
    // needed when the caller passes no outcome, as libusb_port_open takes a reference.
    aps_open_outcome_t met{};
    aps_handle_usb_t port = nullptr;
    if (prn_aps::through_vendor_library(idVendor, idProduct)) {
        port = prn_aps::gebe_open(idVendor, idProduct);
        // gebe_open hands back just a port or null, so a null is reported as not present and err
        // stays untouched.
        met.reason = port != nullptr ? APS_OPEN_OPENED : APS_OPEN_NOT_PRESENT;
    } else {
        port = prn_aps::libusb_port_open(idVendor, idProduct, met, err);
    }
    if (outcome != nullptr) {
        *outcome = met;
    }
    return port;
}

gint32 aps_close(aps_handle_usb_t port) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    // The record may be freed in here, so the caller must not use the port afterwards.
    return port->backend->close(port);
}

gint32 aps_write(aps_handle_usb_t port, const guint8* buf, gint32 size) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    // Unlike the reads, this check does not depend on reads_from_device.
    if (bad_buffer(buf, size)) {
        return APS_WRITE_FAILED;
    }
    return port->backend->write(port, buf, size);
}

gint32 aps_read(aps_handle_usb_t port, guint8* buf, gint32 size) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    // A back-end that reads nothing answers whatever the buffer.
    if (port->backend->reads_from_device && bad_buffer(buf, size)) {
        return APS_READ_FAILED;
    }
    return port->backend->read(port, buf, size);
}

gint32 aps_read_new(aps_handle_usb_t port, guint8* buf, gint32 size) {
    // Cleared before the checks, so a refused call leaves 0 and not the count of an earlier read.
    bytes_readed_new = 0;
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    if (port->backend->reads_from_device && bad_buffer(buf, size)) {
        return APS_READ_FAILED;
    }
    return port->backend->read_new(port, buf, size, bytes_readed_new);
}

gint32 aps_get_readed_new(void) {
    return bytes_readed_new;
}

gint32 aps_flush(aps_handle_usb_t port) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    // The back-end's flush returns nothing, so APS_OK says only that there was a port to flush.
    port->backend->flush(port);
    return APS_OK;
}

gint32 aps_usb_control(aps_handle_usb_t port, aps_usb_ctrltransfer_t request) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    // Just the low 16 bits of wLength count: 0x10000 is a length of 0 and passes without data,
    // while 0x10001 asks for one byte and is refused.
    if (port->backend->reads_from_device && request.data == nullptr &&
        (request.wLength & 0xFFFFU) != 0) {
        return APS_IO_ERROR;  // a data stage with nowhere to put it
    }
    return port->backend->control(port, request);
}

gint32 aps_list_devices(aps_device_info_t** devices) {
    if (devices == nullptr) {
        return APS_IO_ERROR;
    }
    return prn_aps::list_devices(devices);
}

void aps_free_device_list(aps_device_info_t* devices, gint32 count) {
    prn_aps::free_device_list(devices, count);
}

gint32 aps_list_devices_with_ports(aps_listed_device_t** devices) {
    if (devices == nullptr) {
        return APS_IO_ERROR;
    }
    return prn_aps::list_devices_with_ports(devices);
}

void aps_free_listed_devices(aps_listed_device_t* devices, gint32 count) {
    prn_aps::free_listed_devices(devices, count);
}

const gchar* aps_usb_error_name(gint32 libusb_error) {
    return libusb_error_name(libusb_error);
}

gint32 aps_set_write_timeout(aps_handle_usb_t port, gint32 timeout_ms) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    // Stored as given, without a range check; write_status takes 0 to mean that no time-out is
    // set.
    port->write_timeout = timeout_ms;
    return APS_OK;
}

gint32 aps_set_read_timeout(aps_handle_usb_t port, gint32 timeout_ms) {
    if (port == nullptr) {
        return APS_INVALID_PORT;
    }
    port->read_timeout = timeout_ms;
    return APS_OK;
}

}  // extern "C"
