// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usbfs_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "usbfs_ioctl.h"

// The device node's side of umockdev: clients that connect, the ioctl dispatch, and the
// record of what each request did. URBs are in usbfs_urbs.cpp, the other requests in
// usbfs_requests.cpp.
namespace qmr::emu::detail {
namespace {

// Receives a client's ioctls through umockdev signals and routes each to the method that answers
// it. handle() finds or creates the client's entry, deals with reaping and unplugged devices
// first, then switches on the request code. Events go into the device model, which events() copies
// out for other threads. The shared mutex is taken at the entry points (signal callbacks, sweep
// timer, shutdown and the getters), so the private helpers expect it to be held already. A sweep
// timer runs while there are clients and clears away those that have disconnected.
constexpr int kUsbSpeedFull = 2;  // enum usb_device_speed
constexpr guint kSweepMs = 50;

}  // namespace

using namespace usbfs;

UsbfsDevice::UsbfsDevice(Shared& shared, DeviceSpec spec)
    : shared_(shared), model_(std::move(spec)), handler_(umockdev_ioctl_base_new()) {
    // The signals carry a raw pointer to this device, so shutdown() has to disconnect them before
    // the object goes away.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(on_client_connected), this);
}

UsbfsDevice::~UsbfsDevice() {
    shutdown();
    g_object_unref(handler_);
}

std::vector<Event> UsbfsDevice::events() const {
    std::lock_guard lock(shared_.mutex);
    return model_.events();
}

std::string UsbfsDevice::driver_name() const {
    std::lock_guard lock(shared_.mutex);
    return model_.driver_name();
}

void UsbfsDevice::shutdown() {
    std::lock_guard lock(shared_.mutex);
    if (closed_) {
        return;
    }
    // Set under the mutex, so a callback that was waiting for the lock sees it and backs out. It
    // also makes a second call harmless, such as the destructor's after an explicit shutdown.
    closed_ = true;
    g_signal_handlers_disconnect_by_data(handler_, this);
    release(sweep_timer_);
    for (auto& [ioctl, client] : clients_) {
        // A running park timer means that a reap is still unanswered. The reply has to come before
        // drop_client(), which releases the timer and clears the ioctl pointer.
        if (client.park_timer != nullptr) {
            reply(ioctl, -ENODEV);  // a waiting client must not hang
        }
        drop_client(client, -ESHUTDOWN, false);
    }
    clients_.clear();
}

gboolean UsbfsDevice::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* ioctl, gpointer self) {
    return static_cast<UsbfsDevice*>(self)->handle(ioctl) ? TRUE : FALSE;
}

void UsbfsDevice::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* ioctl,
                                      gpointer self) {
    auto* device = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(device->shared_.mutex);
    if (!device->closed_) {
        device->client_for(ioctl);
    }
}

UsbfsDevice::Client& UsbfsDevice::client_for(UMockdevIoctlClient* ioctl) {
    if (shared_.worker == nullptr) {
        // The first call runs in an umockdev callback, so the thread's default context is the
        // worker's. Timers attached to it fire on the same thread that handles the ioctls.
        shared_.worker = g_main_context_ref_thread_default();
    }
    auto found = clients_.find(ioctl);
    if (found != clients_.end()) {
        return found->second;
    }
    // Kept: umockdev holds a client only while it reads a request, not while we answer later.
    g_object_ref(ioctl);
    // References to std::map elements stay valid while other clients are added or removed, so
    // handlers can hold a Client& until its own entry is erased.
    Client& client = clients_[ioctl];
    client.ioctl = ioctl;
    if (sweep_timer_ == nullptr) {
        sweep_timer_ = start_timer(shared_.worker, kSweepMs, on_sweep_timer, this, nullptr);
    }
    return client;
}

gboolean UsbfsDevice::on_sweep_timer(gpointer self) {
    auto* device = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(device->shared_.mutex);
    // shutdown() has already released the timer in this case, so sweep_timer_ is left alone.
    if (device->closed_) {
        return G_SOURCE_REMOVE;
    }
    device->sweep();
    if (!device->clients_.empty()) {
        return G_SOURCE_CONTINUE;
    }
    // No clients are left: our reference is dropped here and GLib drops its own on
    // G_SOURCE_REMOVE. Clearing the pointer lets client_for() start a new timer for the next
    // client.
    g_source_unref(device->sweep_timer_);
    device->sweep_timer_ = nullptr;
    return G_SOURCE_REMOVE;
}

// umockdev tells nobody when a client closes the device: its "connected" notification never
// fires. A client that died while we held back an answer is caught when the answer is due.
void UsbfsDevice::sweep() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& client = it->second;
        if (!umockdev_ioctl_client_get_connected(client.ioctl)) {
            // Closing the file kills the URBs in flight, as the kernel does.
            drop_client(client, -ESHUTDOWN, false);
            // drop_client() empties the entry but leaves it in the map, so the caller erases it.
            // erase() returns the next element, which keeps the loop valid.
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

// Only for a client inside a request: it reads its own memory for us while it waits.
bool UsbfsDevice::alive(Client& client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client.ioctl);
    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    // The reload fetches the bytes from the client again, so an error here shows that it no longer
    // serves reads.
    bool ok = slot != nullptr && umockdev_ioctl_data_reload(slot, &error);
    if (error != nullptr) {
        ok = false;
        g_error_free(error);
    }
    g_clear_object(&slot);
    return ok;
}

void UsbfsDevice::drop_client(Client& client, int pending_status, bool stuck) {
    const std::int64_t now = shared_.now_us();
    release(client.park_timer);
    for (auto* list : {&client.pending, &client.done}) {
        for (Urb& urb : *list) {
            Event& event = model_.event(urb.event);
            // Only unfinished URBs get the given status and an end time. Those in done already
            // have their result and merely lose their buffers.
            if (list == &client.pending) {
                event.status = pending_status;
                event.completed_us = now;
            }
            g_clear_object(&urb.buffer);
            g_clear_object(&urb.data);
        }
        list->clear();
    }
    // The model knows a claim holder by its ioctl pointer, so this comes before the pointer is
    // cleared below.
    model_.forget(client.ioctl);
    if (stuck) {
        // Its stream stays open for good, and umockdev objects to freeing such a client.
        static std::vector<UMockdevIoctlClient*> stuck_clients;
        stuck_clients.push_back(client.ioctl);
    } else {
        g_object_unref(client.ioctl);
    }
    client.ioctl = nullptr;
}

int UsbfsDevice::claim(Client& client) {
    int status = model_.claim(client.ioctl);
    // With a 50 ms sweep interval, a holder that closed 10 ms ago may still be listed. Sweeping
    // now and trying once more spares the new client a false EBUSY; an EBUSY that no other client
    // causes is returned as it is.
    if (status == -EBUSY && model_.claimed_by_other(client.ioctl)) {
        sweep();  // the holder may have gone without telling
        status = model_.claim(client.ioctl);
    }
    return status;
}

// Returning true means that the request has been taken over, though a parked reap is answered
// later. False leaves it to umockdev.
bool UsbfsDevice::handle(UMockdevIoctlClient* ioctl) {
    shared_.last_request_us = shared_.now_us();
    std::lock_guard lock(shared_.mutex);
    if (closed_) {
        return false;
    }
    Client& client = client_for(ioctl);
    const gulong request = umockdev_ioctl_client_get_request(ioctl);
    // Reaping comes before the two checks below: it must not reset the streak that counts reaps in
    // a row, and it must still work after an unplug so that finished URBs can be collected.
    if (request == USBDEVFS_REAPURBNDELAY) {
        reap(client);
        return true;
    }
    client.eagain_streak = 0;
    // After an unplug other requests fail here, but a submit goes on to submit(), which picks its
    // own answer.
    if (model_.unplugged() && request != USBDEVFS_SUBMITURB) {
        reply(ioctl, -ENODEV);
        return true;
    }
    switch (request) {
        case USBDEVFS_SUBMITURB:
            submit(client);
            break;
        case USBDEVFS_DISCARDURB:
            discard(client);
            break;
        case USBDEVFS_GET_CAPABILITIES:
            get_capabilities(client);
            break;
        case USBDEVFS_GETDRIVER:
            get_driver(client);
            break;
        case USBDEVFS_IOCTL:
            driver_ioctl(client);
            break;
        case USBDEVFS_DISCONNECT_CLAIM:
            disconnect_claim(client);
            break;
        case USBDEVFS_CLAIMINTERFACE:
            claim_or_release(client, true);
            break;
        case USBDEVFS_RELEASEINTERFACE:
            claim_or_release(client, false);
            break;
        case USBDEVFS_CLEAR_HALT:
            clear_halt(client);
            break;
        case USBDEVFS_RESET:
            reset_device(client);
            break;
        case USBDEVFS_RESETEP:
            reply(ioctl, 0);
            break;
        case USBDEVFS_CONNECTINFO:
            connect_info(client);
            break;
        case USBDEVFS_GET_SPEED:
            reply(ioctl, kUsbSpeedFull);
            break;
        case USBDEVFS_SETINTERFACE:
            set_interface(client);
            break;
        case USBDEVFS_SETCONFIGURATION:
            set_configuration(client);
            break;
        default:
            if (_IOC_TYPE(request) != 'U') {
                return false;  // not usbdevfs: umockdev's default answer applies
            }
            reply(ioctl, -ENOTTY);
            break;
    }
    return true;
}

// On null the reply has already been sent, so the caller must return without a second one.
// Otherwise the caller owns the result and drops it with g_object_unref().
UMockdevIoctlData* UsbfsDevice::argument(Client& client, std::size_t size) {
    UMockdevIoctlData* data = resolve(umockdev_ioctl_client_get_arg(client.ioctl), 0, size);
    if (data == nullptr) {
        reply(client.ioctl, -EFAULT);
    }
    return data;
}

// For requests that finish at once: start and end time are equal. The returned index lets the
// caller fill in further fields, such as an endpoint or a driver name.
std::size_t UsbfsDevice::record(EventKind kind, int interface, int status) {
    Event event = make_event(kind, shared_.now_us());
    event.interface = interface;
    event.status = status;
    event.completed_us = event.submitted_us;
    return model_.record(std::move(event));
}

}  // namespace qmr::emu::detail
