// SPDX-License-Identifier: LGPL-2.1-or-later
// Bulk and control URBs: submission, completion from the device model, reaping, discards and
// the unplug.
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "usbfs_device.h"
#include "usbfs_ioctl.h"

namespace qmr::emu::detail {
namespace {

// Carries URBs from a client's submission to its reap. submit resolves the URB and its buffer,
// then submit_bulk or submit_control records an event, asks the device model and passes the
// outcome to settle, which completes the URB or leaves it pending. pump, discard and unplug finish
// pending URBs later through complete_urb, which queues them as done for a waiting or later reap.
// Copies of a Urb share one set of references, so a URB sits in one list at a time and hand_back
// drops the references last.
constexpr guint kParkMs = 1;

struct Park {
    UsbfsDevice* device;
    UMockdevIoctlClient* ioctl;
};

}  // namespace

using namespace usbfs;

// Finished URBs come before the unplug check, so those that unplug completed can still be
// collected before -ENODEV appears. With nothing finished, the first request raises the streak to
// 1 and gets -EAGAIN; the next raises it to 2 and is parked, as are later ones until hand_back
// sets the streak back to 0.
void UsbfsDevice::reap(Client& client) {
    if (!client.done.empty()) {
        hand_back(client);
    } else if (model_.unplugged()) {
        reply(client.ioctl, -ENODEV);
    } else if (++client.eagain_streak < 2) {
        reply(client.ioctl, -EAGAIN);
    } else {
        // The fake node always polls ready, so libusb asks again at once: slow the
        // repeats down, but answer as soon as a URB finishes.
        park(client);
    }
}

// Takes the front of the done list without a check, so callers must make sure that the list is not
// empty.
void UsbfsDevice::hand_back(Client& client) {
    Urb urb = client.done.front();
    client.done.erase(client.done.begin());
    client.eagain_streak = 0;
    if (UMockdevIoctlData* slot = argument(client, sizeof(void*))) {
        umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
        g_object_unref(slot);
        reply(client.ioctl, 0);
    }
    // Reached even when no slot came back: the URB has already left the done list, so nothing else
    // would drop these references.
    g_clear_object(&urb.buffer);
    g_clear_object(&urb.data);
}

void UsbfsDevice::park(Client& client) {
    // The timer gets the ioctl pointer as a key for finding the client again. A reference to the
    // Client itself would dangle once the client is erased from clients_.
    auto* data = new Park{this, client.ioctl};
    client.park_timer = start_timer(shared_.worker, kParkMs, on_park_timer, data,
                                    [](gpointer p) { delete static_cast<Park*>(p); });
}

gboolean UsbfsDevice::on_park_timer(gpointer park) {
    auto* p = static_cast<Park*>(park);
    UsbfsDevice* device = p->device;
    std::lock_guard lock(device->shared_.mutex);
    auto found = device->clients_.find(p->ioctl);
    // The client may have gone, or its parked reap may have been answered, while this callback
    // waited for the mutex. Going on would answer the same request twice.
    if (found == device->clients_.end() || found->second.park_timer == nullptr) {
        return G_SOURCE_REMOVE;
    }
    Client& client = found->second;
    // Drops the client's own reference; G_SOURCE_REMOVE below detaches the source from its
    // context. The field is cleared before any answer so that the client no longer counts as
    // parked.
    g_source_unref(client.park_timer);
    client.park_timer = nullptr;
    if (!client.done.empty()) {
        device->hand_back(client);
    } else if (device->alive(client)) {
        reply(client.ioctl, -EAGAIN);
    } else {
        // Answering a dead client would fail unseen and leave its connection looking idle.
        device->drop_client(client, -ESHUTDOWN, true);
        device->clients_.erase(found);
    }
    return G_SOURCE_REMOVE;
}

// Answers a parked reap at once instead of letting its timer run out. The finished URB must
// already be in the done list, as complete_urb arranges, because hand_back reads its front.
void UsbfsDevice::unpark(Client& client) {
    if (client.park_timer != nullptr) {
        release(client.park_timer);
        hand_back(client);
    }
}

void UsbfsDevice::submit(Client& client) {
    UMockdevIoctlData* data = argument(client, sizeof(usbdevfs_urb));
    if (data == nullptr) {
        return;
    }
    Urb urb{data};
    const auto& raw = as<usbdevfs_urb>(data);
    // An empty transfer keeps urb.buffer null, which is why later steps test the pointer before
    // they use it.
    if (raw.buffer_length > 0) {
        urb.buffer = resolve(data, offsetof(usbdevfs_urb, buffer),
                             static_cast<std::size_t>(raw.buffer_length));
        if (urb.buffer == nullptr) {
            g_clear_object(&urb.data);
            reply(client.ioctl, -EFAULT);
            return;
        }
    }
    const std::int64_t now = shared_.now_us();
    if (raw.type == USBDEVFS_URB_TYPE_CONTROL) {
        submit_control(client, urb, now);
    } else if (raw.type == USBDEVFS_URB_TYPE_BULK && bulk_endpoint(raw.endpoint)) {
        submit_bulk(client, urb, now);
    } else {
        g_clear_object(&urb.buffer);
        g_clear_object(&urb.data);
        reply(client.ioctl, raw.type == USBDEVFS_URB_TYPE_BULK ? -ENOENT : -EINVAL);
    }
}

bool UsbfsDevice::bulk_endpoint(unsigned address) const {
    const DeviceSpec& spec = model_.spec();
    return address == spec.bulk_out_endpoint || address == spec.bulk_in_endpoint;
}

void UsbfsDevice::submit_bulk(Client& client, Urb urb, std::int64_t now) {
    const auto& raw = as<usbdevfs_urb>(urb.data);
    const auto length = static_cast<std::size_t>(std::max(raw.buffer_length, 0));
    urb.in = raw.endpoint == model_.spec().bulk_in_endpoint;
    Event event = make_event(urb.in ? EventKind::BulkIn : EventKind::BulkOut, now, raw.endpoint);
    if (!urb.in && urb.buffer != nullptr) {
        event.data.assign(urb.buffer->data, urb.buffer->data + length);
    }
    // Recorded before the refusal check, so a refused submission also has an event, which
    // refuse_submit marks with the error.
    urb.event = model_.record(std::move(event));
    if (refuse_submit(client, urb, now)) {
        return;
    }
    // The event was moved into the model, so the sent bytes are read back from there.
    const Bytes& sent = model_.event(urb.event).data;
    settle(client, urb, urb.in ? model_.bulk_in(length) : model_.bulk_out(sent));
    if (!urb.in) {
        pump();  // the command may have made an answer readable at once
    }
}

// Fails a submission as the kernel would: on a device that is gone, or on an interface
// that cannot be claimed implicitly.
bool UsbfsDevice::refuse_submit(Client& client, Urb& urb, std::int64_t now) {
    int error = 0;
    if (model_.unplugged()) {
        error = -ENODEV;
    } else if (!model_.claimed_by(client.ioctl)) {
        error = claim(client);
    }
    if (error == 0) {
        return false;
    }
    // From here the URB's references are dropped and the ioctl is answered, so a caller that gets
    // true must return without touching the URB.
    Event& event = model_.event(urb.event);
    event.status = error;
    event.completed_us = now;
    g_clear_object(&urb.buffer);
    g_clear_object(&urb.data);
    reply(client.ioctl, error);
    return true;
}

void UsbfsDevice::submit_control(Client& client, Urb urb, std::int64_t now) {
    const auto& raw = as<usbdevfs_urb>(urb.data);
    // A control URB's buffer starts with the 8-byte setup packet. This check also guarantees that
    // submit resolved a buffer, so it can be read below without a null test.
    if (raw.buffer_length < 8) {
        g_clear_object(&urb.buffer);
        g_clear_object(&urb.data);
        reply(client.ioctl, -EINVAL);
        return;
    }
    const std::uint8_t* buffer = urb.buffer->data;
    // The data stage follows the setup packet in the same buffer, so complete_urb must write IN
    // data behind these 8 bytes.
    urb.data_offset = 8;
    urb.in = (buffer[0] & 0x80) != 0;
    Event event = make_event(EventKind::Control, now);
    event.setup.assign(buffer, buffer + 8);
    if (!urb.in) {
        // The setup's length field is little-endian and is cut to what the buffer holds: bytes
        // 0x40 0x01 ask for 320, but a 72-byte buffer leaves 64.
        const int stage = std::min(buffer[6] | (buffer[7] << 8), raw.buffer_length - 8);
        event.data.assign(buffer + 8, buffer + 8 + stage);
    }
    urb.event = model_.record(std::move(event));
    // Control transfers need no claimed interface, so refuse_submit is called just for the
    // unplugged case and its implicit claim is not reached.
    if (model_.unplugged()) {
        refuse_submit(client, urb, now);
        return;
    }
    const Event& recorded = model_.event(urb.event);
    settle(client, urb, model_.control(recorded.setup, recorded.data));
}

// The submission itself succeeds whatever the outcome; a transfer error reaches the client in the
// URB's status when it is reaped.
void UsbfsDevice::settle(Client& client, const Urb& urb, const DeviceModel::Outcome& outcome) {
    reply(client.ioctl, 0);
    switch (outcome.fate) {
        case DeviceModel::Fate::Done:
            complete_urb(client, urb, outcome.status, outcome.actual_length, outcome.data);
            break;
        case DeviceModel::Fate::Pending:
            client.pending.push_back(urb);
            break;
        case DeviceModel::Fate::Unplug:
            // Queued first so that unplug finishes this URB with the same error as the others
            // still waiting.
            client.pending.push_back(urb);
            unplug();
            break;
    }
}

void UsbfsDevice::complete_urb(Client& client, Urb urb, int status, int actual,
                               const Bytes& in_data) {
    auto& raw = as<usbdevfs_urb>(urb.data);
    std::size_t delivered = 0;
    if (urb.in && urb.buffer != nullptr && urb.buffer->data_len > 0) {
        // For a control IN URB with a 72-byte buffer the room is 64, so a 100-byte answer is cut
        // to 64 and the actual length becomes 64. The caller's actual value is replaced here,
        // which lets pump pass 0.
        const auto room = static_cast<std::size_t>(urb.buffer->data_len) - urb.data_offset;
        delivered = std::min(room, in_data.size());
        std::copy_n(in_data.begin(), delivered, urb.buffer->data + urb.data_offset);
        actual = static_cast<int>(delivered);
    }
    raw.status = status;
    raw.actual_length = actual;
    Event& event = model_.event(urb.event);
    event.status = status;
    event.actual_length = actual;
    event.completed_us = shared_.now_us();
    if (urb.in) {
        event.data.assign(in_data.begin(),
                          in_data.begin() + static_cast<std::ptrdiff_t>(delivered));
    }
    // Queue before unpark, which hands the front of this list to a reap that is already waiting.
    client.done.push_back(urb);
    unpark(client);
}

void UsbfsDevice::discard(Client& client) {
    gulong address = 0;
    std::memcpy(&address, umockdev_ioctl_client_get_arg(client.ioctl)->data, sizeof address);
    auto& pending = client.pending;
    // The ioctl's argument is the URB's address in the client, so it is compared with client_addr
    // and not with the emulator's own pointer.
    auto found = std::find_if(pending.begin(), pending.end(),
                              [&](const Urb& urb) { return urb.data->client_addr == address; });
    if (found == pending.end()) {
        reply(client.ioctl, -EINVAL);  // libusb then expects the URB among the finished ones
        return;
    }
    Urb urb = *found;
    pending.erase(found);
    reply(client.ioctl, 0);
    // A discarded URB still has to be reaped; it comes back with -ENOENT as its status and no
    // data.
    complete_urb(client, urb, -ENOENT, 0, {});
    if (urb.in) {
        // libusb discards a transfer when its time-out expires.
        model_.in_timed_out();
        pump();
    }
}

void UsbfsDevice::unplug() {
    model_.unplug(shared_.now_us());
    const bool bus_error = model_.spec().unplug_error == DeviceSpec::UnplugError::BusError;
    for (auto& [ioctl, client] : clients_) {
        std::vector<Urb> pending;
        // Swapping empties the client's list first, so no URB completed here can be found by a
        // later pump or discard.
        pending.swap(client.pending);
        for (Urb& urb : pending) {
            complete_urb(client, urb, bus_error ? -EPROTO : -ENODEV, 0, {});
        }
    }
}

// Hands readable answer pieces to the IN transfers waiting for them, oldest first.
void UsbfsDevice::pump() {
    // A round either takes one URB off a pending list or ends the loop. The search starts afresh
    // each time because the erase shifts the indexes.
    while (true) {
        Client* owner = nullptr;
        std::size_t oldest = 0;
        for (auto& [ioctl, client] : clients_) {
            for (std::size_t i = 0; i < client.pending.size(); ++i) {
                const Urb& urb = client.pending[i];
                // The lower event index was recorded earlier, so answers go out in submission
                // order even across clients.
                if (urb.in && (owner == nullptr || urb.event < owner->pending[oldest].event)) {
                    owner = &client;
                    oldest = i;
                }
            }
        }
        if (owner == nullptr) {
            break;
        }
        // Copied because the erase below invalidates references into the list. The URB stays
        // pending until the model has something to give it.
        Urb urb = owner->pending[oldest];
        const auto capacity = static_cast<std::size_t>(as<usbdevfs_urb>(urb.data).buffer_length);
        auto taken = model_.take_readable(capacity);
        if (!taken) {
            break;
        }
        owner->pending.erase(owner->pending.begin() + static_cast<std::ptrdiff_t>(oldest));
        complete_urb(*owner, urb, taken->overflow ? -EOVERFLOW : 0, 0, taken->bytes);
    }
}

}  // namespace qmr::emu::detail
