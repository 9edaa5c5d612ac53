// SPDX-License-Identifier: LGPL-2.1-or-later
// The usbdevfs requests other than URBs: capabilities, kernel driver, claims, halts, reset,
// connection info, interface and configuration.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "usbfs_device.h"
#include "usbfs_ioctl.h"

namespace qmr::emu::detail {
namespace {

// Answers the control requests that need no transfer, for a device whose only interface is number
// 0. Handlers with an argument resolve it from client memory, return at once if that fails, check
// it, reply once and then release it. Driver, claim, halt and reset requests also leave an event
// in the model, while capability, connection, interface and configuration requests leave none.
// handle() calls these methods with the shared mutex held, so they use the model without locking.
constexpr guint32 kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
    USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

}  // namespace

using namespace usbfs;

void UsbfsDevice::get_capabilities(Client& client) {
    if (UMockdevIoctlData* data = argument(client, sizeof(guint32))) {
        // Written before the reply, because the reply ends the client's request.
        as<guint32>(data) = kCapabilities;
        reply(client.ioctl, 0);
        g_object_unref(data);
    }
}

void UsbfsDevice::get_driver(Client& client) {
    UMockdevIoctlData* data = argument(client, sizeof(usbdevfs_getdriver));
    if (data == nullptr) {
        return;
    }
    auto& request = as<usbdevfs_getdriver>(data);
    const std::string name = model_.driver_name();
    int status = 0;
    if (request.interface != 0) {
        status = -EINVAL;
    } else if (name.empty() || name.size() >= sizeof request.driver) {
        // A name longer than the room is no driver the kernel could have bound.
        status = -ENODATA;
    } else {
        // Clearing the whole field first ends the name with a zero byte and leaves none of the
        // client's old bytes behind it.
        std::memset(request.driver, 0, sizeof request.driver);
        std::memcpy(request.driver, name.data(), name.size());
    }
    const std::size_t event =
        record(EventKind::GetDriver, static_cast<int>(request.interface), status);
    if (status == 0) {
        // Stored only on success, so the trace shows a driver name just when the client received
        // one.
        model_.event(event).data.assign(name.begin(), name.end());
    }
    reply(client.ioctl, status);
    g_object_unref(data);
}

void UsbfsDevice::driver_ioctl(Client& client) {
    UMockdevIoctlData* data = argument(client, sizeof(usbdevfs_ioctl));
    if (data == nullptr) {
        return;
    }
    const auto& request = as<usbdevfs_ioctl>(data);
    const auto code = static_cast<unsigned long>(request.ioctl_code);
    const bool detach = code == USBDEVFS_DISCONNECT;
    // Stands for any wrapped code other than connect and disconnect; those are refused without an
    // event.
    int status = -ENOTTY;
    if (detach || code == USBDEVFS_CONNECT) {
        if (request.ifno != 0) {
            status = -EINVAL;
        } else {
            status = detach ? model_.detach_kernel_driver() : model_.attach_kernel_driver();
        }
        // Events hold 0 or a negative errno. A positive result, say 1, would reach the client as 1
        // but be recorded as 0, which the trace prints as "ok".
        record(detach ? EventKind::DetachKernelDriver : EventKind::AttachKernelDriver, request.ifno,
               std::min(status, 0));
    }
    reply(client.ioctl, status);
    g_object_unref(data);
}

void UsbfsDevice::disconnect_claim(Client& client) {
    UMockdevIoctlData* data = argument(client, sizeof(usbdevfs_disconnect_claim));
    if (data == nullptr) {
        return;
    }
    const auto& request = as<usbdevfs_disconnect_claim>(data);
    const int interface = static_cast<int>(request.interface);
    const std::string bound = model_.driver_name();
    // The comparison is bounded by the field size because the client's string need not be
    // terminated.
    const bool named = std::strncmp(request.driver, bound.c_str(), sizeof request.driver) == 0;
    int status = 0;
    if (interface != 0) {
        status = -EINVAL;
    } else if (model_.kernel_driver_bound()) {
        // With usblp bound and "usblp" in the request, IF_DRIVER detaches it and goes on to claim,
        // while EXCEPT_DRIVER answers EBUSY. With neither flag, whatever driver is bound gets
        // detached.
        const bool keep = ((request.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named) ||
                          ((request.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named);
        if (keep) {
            status = -EBUSY;
        } else {
            record(EventKind::DetachKernelDriver, interface, model_.detach_kernel_driver());
        }
    }
    if (status == 0) {
        status = claim(client);
    }
    // Recorded for refusals too. A request that displaces a driver therefore leaves two events,
    // the detach and then the claim.
    record(EventKind::Claim, interface, status);
    reply(client.ioctl, status);
    g_object_unref(data);
}

void UsbfsDevice::claim_or_release(Client& client, bool claim) {
    UMockdevIoctlData* data = argument(client, sizeof(unsigned int));
    if (data == nullptr) {
        return;
    }
    const auto interface = static_cast<int>(as<unsigned int>(data));
    int status = 0;
    if (interface != 0) {
        // The error for an unknown interface depends on the direction: ENOENT for a claim, EINVAL
        // for a release.
        status = claim ? -ENOENT : -EINVAL;
    } else {
        // The bool parameter hides the method of the same name, hence this->. That method also
        // sweeps out a vanished holder, which calling the model directly would not do.
        status = claim ? this->claim(client) : model_.release(client.ioctl);
    }
    record(claim ? EventKind::Claim : EventKind::Release, interface, status);
    reply(client.ioctl, status);
    g_object_unref(data);
}

void UsbfsDevice::clear_halt(Client& client) {
    UMockdevIoctlData* data = argument(client, sizeof(unsigned int));
    if (data == nullptr) {
        return;
    }
    const auto endpoint = static_cast<std::uint8_t>(as<unsigned int>(data));
    const int status = bulk_endpoint(endpoint) ? 0 : -ENOENT;
    // record() takes no endpoint, so it is filled in afterwards through the returned index. Failed
    // requests keep theirs as well.
    model_.event(record(EventKind::ClearHalt, 0, status)).endpoint = endpoint;
    reply(client.ioctl, status);
    g_object_unref(data);
}

// Only leaves an event: claims and URBs in flight stay as they are.
void UsbfsDevice::reset_device(Client& client) {
    record(EventKind::ResetDevice, 0, 0);
    reply(client.ioctl, 0);
}

void UsbfsDevice::connect_info(Client& client) {
    if (UMockdevIoctlData* data = argument(client, sizeof(usbdevfs_connectinfo))) {
        auto& info = as<usbdevfs_connectinfo>(data);
        info.devnum = 0;  // unknown here; libusb only asks for wrapped file descriptors
        info.slow = 0;
        reply(client.ioctl, 0);
        g_object_unref(data);
    }
}

void UsbfsDevice::set_interface(Client& client) {
    if (UMockdevIoctlData* data = argument(client, sizeof(usbdevfs_setinterface))) {
        const auto& request = as<usbdevfs_setinterface>(data);
        // Alternate setting 0 of interface 0 is the one accepted combination.
        reply(client.ioctl, request.interface == 0 && request.altsetting == 0 ? 0 : -EINVAL);
        g_object_unref(data);
    }
}

void UsbfsDevice::set_configuration(Client& client) {
    if (UMockdevIoctlData* data = argument(client, sizeof(int))) {
        // Configuration 1 is the only one accepted; any other value, 0 and -1 included, gets
        // EINVAL.
        reply(client.ioctl, as<int>(data) == 1 ? 0 : -EINVAL);
        g_object_unref(data);
    }
}

}  // namespace qmr::emu::detail
