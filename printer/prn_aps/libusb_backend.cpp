// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libusb_backend.h"

#include <libusb.h>

#include <memory>

#include "open_outcome.h"
#include "qmr_error.h"
#include "read_loops.h"
#include "transfer_status.h"
#include "usb_device_list.h"
#include "usb_trace.h"

namespace prn_aps {
namespace {

// The driver check, the detach, the claim and the release all use this number; they must name the
// same interface, or a claimed one would not be given back.
constexpr int kInterface = 0;
// Both addresses name endpoint 2; the top bit, 0x80, marks the direction from device to host.
constexpr unsigned char kEndpointOut = 0x02;
constexpr unsigned char kEndpointIn = 0x82;

// libusb_init's result is otherwise lost; without a context every open must fail cleanly
// instead of running libusb on a context that does not exist.
bool context_ready = false;

// libusb takes 0 as no timeout at all. A negative value wraps to a very long one: -1 becomes
// 4294967295 ms.
unsigned timeout_arg(gint32 timeout_ms) {
    return static_cast<unsigned>(timeout_ms);
}

// Going through the unsigned type first keeps the low 16 bits of a negative value too: 0x12345
// gives 0x2345, and -1 gives 0xFFFF.
guint16 low16(gint32 value) {
    return static_cast<guint16>(static_cast<guint32>(value) & 0xFFFFU);
}

void set_not_found(GError** err, gint32 product_id) {
    g_set_error(err, ERROR_DOMAIN_USB, USB_DEVICE_NOT_FOUND, "Device with id='%d' not found",
                product_id);
}

// Has to run before the claim, which libusb refuses while a kernel driver holds the interface.
// Only the answer 1 means a driver is bound; 0 and the negative error codes skip the detach and
// leave the verdict to the claim.
void detach_bound_driver(libusb_device_handle* handle) {
    if (libusb_kernel_driver_active(handle, kInterface) == 1) {
        // A failed detach shows up as a refused claim right after.
        const int detached = libusb_detach_kernel_driver(handle, kInterface);
        trace_step("detach kernel driver from interface %d -> %s", kInterface,
                   detached == LIBUSB_SUCCESS ? "ok" : libusb_error_name(detached));
    }
}

// A record with the device's ids; the caller hands it the handle once nothing can fail.
saps_handle_usb* new_record(libusb_device_handle* handle) {
    // The zeroed record starts with a null serial, which g_free accepts in port_close, and a null
    // handle, so freeing it early could not close the caller's device.
    auto* port = static_cast<saps_handle_usb*>(g_try_malloc0(sizeof(saps_handle_usb)));
    if (port == nullptr) {
        return nullptr;
    }
    port->backend = &kLibusbBackend;
    libusb_device_descriptor descriptor{};
    // A descriptor that cannot be read leaves both ids at 0 and does not fail the open.
    if (libusb_get_device_descriptor(libusb_get_device(handle), &descriptor) == LIBUSB_SUCCESS) {
        port->idVendor = descriptor.idVendor;
        port->idProduct = descriptor.idProduct;
    }
    return port;
}

// Closes the device on each early return of libusb_port_open_where. unique_ptr does not call it
// for a null handle, so a failed open needs no special case.
struct HandleClose {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using DeviceHandle = std::unique_ptr<libusb_device_handle, HandleClose>;

// A device whose descriptor cannot be read counts as no match.
bool has_identifiers(libusb_device* device, guint16 vendor, guint16 product) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS &&
           descriptor.idVendor == vendor && descriptor.idProduct == product;
}

// Only the first device with the identifiers that `fits` is tried, as libusb's own lookup by
// identifiers does; unlike that lookup, this one keeps libusb's reason when the open fails.
// With `unique`, a second fitting device makes the choice ambiguous and nothing is opened.
DeviceHandle open_first(guint16 vendor, guint16 product, const DeviceFilter& fits, bool unique,
                        aps_open_outcome_t& outcome) {
    // Set before the first return, so a missing context and a bus without a match both report
    // APS_OPEN_NOT_PRESENT.
    outcome = aps_open_outcome_t{};
    outcome.reason = APS_OPEN_NOT_PRESENT;
    if (!context_ready) {
        return nullptr;
    }
    // The chosen pointer comes from this list, which has to stay in scope until libusb_open has
    // taken its own reference to the device.
    const UsbDeviceList list;
    libusb_device* chosen = nullptr;
    for (libusb_device* device : list.devices()) {
        // The identifiers are compared first, so the filter sees only devices that match them; an
        // empty filter accepts each of those.
        if (!has_identifiers(device, vendor, product) || (fits && !fits(device))) {
            continue;
        }
        // Reached only with `unique`, since otherwise the loop stops at the first match. With two
        // fitting devices the second one ends the search before anything is opened.
        if (chosen != nullptr) {
            outcome.reason = APS_OPEN_AMBIGUOUS;
            return nullptr;
        }
        chosen = device;
        if (!unique) {
            break;
        }
    }
    if (chosen == nullptr) {
        return nullptr;
    }
    // Filled in before the open, so that a failure can be reported with the device's place on the
    // bus.
    outcome.bus_number = libusb_get_bus_number(chosen);
    outcome.device_address = libusb_get_device_address(chosen);
    outcome.idVendor = vendor;
    outcome.idProduct = product;
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(chosen, &handle);
    outcome = failed_outcome(outcome, opened);
    // failed_outcome has run whatever libusb_open returned; on success the error code and name are
    // cleared again.
    if (opened == LIBUSB_SUCCESS) {
        outcome.libusb_error = 0;
        outcome.error_name = nullptr;
    }
    return DeviceHandle(handle);
}

// Shared by port_read_new and port_flush. Each transfer waits at most kSilenceTimeoutMs, whatever
// the port's read timeout. The lambda keeps the bare port pointer, so it must not outlive the
// record.
BulkIn silence_reader(saps_handle_usb* port) {
    return [port](std::span<guint8> into, int& transferred) {
        const int rc =
            libusb_bulk_transfer(port->handle, kEndpointIn, into.data(),
                                 static_cast<int>(into.size()), &transferred, kSilenceTimeoutMs);
        trace_transfer({kEndpointIn, nullptr, static_cast<int>(into.size()), transferred,
                        into.first(static_cast<std::size_t>(transferred)), rc});
        return rc;
    };
}

// The interface is released while the handle is still open. A failed release changes only the
// returned status: the handle is closed and the record freed regardless, so the caller must not
// use the port again.
gint32 port_close(saps_handle_usb* port) {
    // A kernel driver detached at opening is not attached again: it stays detached.
    const int result = libusb_release_interface(port->handle, kInterface);
    trace_step("release interface %d -> %s", kInterface,
               result == LIBUSB_SUCCESS ? "ok" : libusb_error_name(result));
    libusb_close(port->handle);
    g_free(port->sSerialNumber);
    g_free(port);
    return release_status(result);
}

gint32 port_write(saps_handle_usb* port, const guint8* buf, gint32 size) {
    if (size == 0) {
        return APS_OK;
    }
    int transferred = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int rc = libusb_bulk_transfer(port->handle, kEndpointOut, const_cast<guint8*>(buf), size,
                                        &transferred, timeout_arg(port->write_timeout));
    trace_transfer({kEndpointOut, nullptr, size, transferred,
                    std::span<const guint8>(buf, static_cast<std::size_t>(size)), rc});
    // Both counts are passed along because a bulk transfer that times out may already have sent
    // part of the data.
    return write_status(rc, transferred, size, port->write_timeout);
}

// Makes a single transfer and tells the caller only its status; the number of bytes received goes
// to the trace. port_read_new is the variant that reports a count.
gint32 port_read(saps_handle_usb* port, guint8* buf, gint32 size) {
    if (size == 0) {
        return APS_OK;
    }
    int transferred = 0;
    const int rc = libusb_bulk_transfer(port->handle, kEndpointIn, buf, size, &transferred,
                                        timeout_arg(port->read_timeout));
    trace_transfer({kEndpointIn, nullptr, size, transferred,
                    std::span<const guint8>(buf, static_cast<std::size_t>(transferred)), rc});
    return read_status(rc, port->read_timeout);
}

gint32 port_read_new(saps_handle_usb* port, guint8* buf, gint32 size, gint32& stored) {
    stored = 0;
    if (size == 0) {
        return APS_OK;
    }
    const Gathered gathered = gather_answer(std::span<guint8>(buf, static_cast<std::size_t>(size)),
                                            port->read_timeout, silence_reader(port));
    stored = gathered.stored;
    return gathered.status;
}

void port_flush(saps_handle_usb* port) {
    drain_input(silence_reader(port));
}

// The 16-bit setup fields keep only their low halves, so a wLength of 0x10008 asks for 8 bytes.
// The write timeout applies in both directions. On success rc is a byte count, on failure a
// negative libusb code.
gint32 port_control(saps_handle_usb* port, const aps_usb_ctrltransfer_t& request) {
    const int rc = libusb_control_transfer(
        port->handle, request.bRequestType, request.bRequest,
        static_cast<guint16>(request.wValue & 0xFFFFU),
        static_cast<guint16>(request.wIndex & 0xFFFFU), request.data,
        static_cast<guint16>(request.wLength & 0xFFFFU), timeout_arg(port->write_timeout));
    trace_control(request, rc);
    return control_status(rc);
}

}  // namespace

void libusb_backend_init() {
    trace_start();
    context_ready = libusb_init(nullptr) == LIBUSB_SUCCESS;
}

// Clearing the flag makes a second call do nothing and lets later opens end as not present.
void libusb_backend_exit() {
    if (context_ready) {
        libusb_exit(nullptr);
        context_ready = false;
    }
}

bool libusb_backend_ready() {
    return context_ready;
}

saps_handle_usb* libusb_port_open(gint32 vendor_id, gint32 product_id, aps_open_outcome_t& outcome,
                                  GError** err) {
    return libusb_port_open_where(vendor_id, product_id, DeviceFilter(), false, outcome, err);
}

saps_handle_usb* libusb_port_open_where(gint32 vendor_id, gint32 product_id,
                                        const DeviceFilter& fits, bool unique,
                                        aps_open_outcome_t& outcome, GError** err) {
    DeviceHandle handle = open_first(low16(vendor_id), low16(product_id), fits, unique, outcome);
    if (outcome.reason == APS_OPEN_AMBIGUOUS) {
        trace_step("open %04x:%04x -> ambiguous", low16(vendor_id), low16(product_id));
        g_set_error(err, ERROR_DOMAIN_USB, USB_DEVICE_NOT_FOUND,
                    "Device with id='%d' not opened: more than one device fits", product_id);
        return nullptr;
    }
    if (outcome.reason == APS_OPEN_NOT_PRESENT) {
        trace_step("open %04x:%04x -> not present", low16(vendor_id), low16(product_id));
        set_not_found(err, product_id);
        return nullptr;
    }
    // A device was chosen here but libusb_open refused it, so the outcome's bus and address are
    // valid for the message.
    if (handle == nullptr) {
        trace_step("open %04x:%04x at bus %u, device %u -> %s", low16(vendor_id), low16(product_id),
                   outcome.bus_number, outcome.device_address, outcome.error_name);
        g_set_error(err, ERROR_DOMAIN_USB, USB_DEVICE_NOT_FOUND,
                    "Device with id='%d' at bus %u, device %u not opened: %s", product_id,
                    outcome.bus_number, outcome.device_address, describe_outcome(outcome).c_str());
        return nullptr;
    }
    trace_step("open %04x:%04x -> ok", low16(vendor_id), low16(product_id));
    detach_bound_driver(handle.get());
    const int claimed = libusb_claim_interface(handle.get(), kInterface);
    trace_step("claim interface %d -> %s", kInterface,
               claimed == LIBUSB_SUCCESS ? "ok" : libusb_error_name(claimed));
    if (claimed != LIBUSB_SUCCESS) {
        outcome = failed_outcome(outcome, claimed);
        // The GError code is the libusb code made positive, while the message keeps the sign:
        // LIBUSB_ERROR_BUSY gives code 6 and the text [-6].
        g_set_error(err, ERROR_DOMAIN_USB, -claimed, "OPEN. 'libusb_claim_interface' error: [%d]",
                    claimed);
        return nullptr;
    }
    saps_handle_usb* port = new_record(handle.get());
    // The outcome records the lack of memory, while the GError carries the same text as a missing
    // device. The handle is closed on return.
    if (port == nullptr) {
        (void)libusb_release_interface(handle.get(), kInterface);
        outcome = failed_outcome(outcome, LIBUSB_ERROR_NO_MEM);
        set_not_found(err, product_id);
        return nullptr;
    }
    port->handle = handle.release();  // the record owns it now
    return port;
}

const PortBackend kLibusbBackend{
    .reads_from_device = true,
    .close = port_close,
    .write = port_write,
    .read = port_read,
    .read_new = port_read_new,
    .flush = port_flush,
    .control = port_control,
};

}  // namespace prn_aps
