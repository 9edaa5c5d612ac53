#include "usbfs_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "descriptors.h"

namespace qmr::emu::detail {
namespace {

constexpr guint32 kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
    USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr int kUsbSpeedFull = 2;  // enum usb_device_speed
constexpr guint kParkMs = 1;
constexpr guint kSweepMs = 50;

// Answers the pending ioctl: a negative result is an errno.
void reply(UMockdevIoctlClient* ioctl, int result) {
    if (result < 0) {
        umockdev_ioctl_client_complete(ioctl, -1, -result);
    } else {
        umockdev_ioctl_client_complete(ioctl, result, 0);
    }
}

UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) {
        g_warning("qmr-emulator: cannot read client memory: %s", error->message);
        g_error_free(error);
    }
    return out;
}

void release(GSource*& source) {
    if (source != nullptr) {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
}

GSource* start_timer(GMainContext* context, guint ms, GSourceFunc callback, gpointer data,
                     GDestroyNotify destroy) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, callback, data, destroy);
    g_source_attach(source, context);
    return source;
}

struct Park {
    UsbfsDevice* device;
    UMockdevIoctlClient* ioctl;
};

template <typename T>
T& as(UMockdevIoctlData* data) {
    return *reinterpret_cast<T*>(data->data);
}

}  // namespace

UsbfsDevice::UsbfsDevice(Shared& shared, DeviceSpec spec)
    : shared_(shared), model_(std::move(spec)), handler_(umockdev_ioctl_base_new()) {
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

void UsbfsDevice::shutdown() {
    std::lock_guard lock(shared_.mutex);
    if (closed_) {
        return;
    }
    closed_ = true;
    g_signal_handlers_disconnect_by_data(handler_, this);
    release(sweep_timer_);
    for (auto& [ioctl, client] : clients_) {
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
        shared_.worker = g_main_context_ref_thread_default();
    }
    auto found = clients_.find(ioctl);
    if (found != clients_.end()) {
        return found->second;
    }
    // Kept: umockdev holds a client only while it reads a request, not while we answer later.
    g_object_ref(ioctl);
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
    if (device->closed_) {
        return G_SOURCE_REMOVE;
    }
    device->sweep();
    if (!device->clients_.empty()) {
        return G_SOURCE_CONTINUE;
    }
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
            if (list == &client.pending) {
                event.status = pending_status;
                event.completed_us = now;
            }
            g_clear_object(&urb.buffer);
            g_clear_object(&urb.data);
        }
        list->clear();
    }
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
    if (status == -EBUSY && model_.claimed_by_other(client.ioctl)) {
        sweep();  // the holder may have gone without telling
        status = model_.claim(client.ioctl);
    }
    return status;
}

bool UsbfsDevice::handle(UMockdevIoctlClient* ioctl) {
    std::lock_guard lock(shared_.mutex);
    if (closed_) {
        return false;
    }
    Client& client = client_for(ioctl);
    const gulong request = umockdev_ioctl_client_get_request(ioctl);
    if (request == USBDEVFS_REAPURBNDELAY) {
        reap(client);
        return true;
    }
    client.eagain_streak = 0;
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

UMockdevIoctlData* UsbfsDevice::argument(Client& client, std::size_t size) {
    UMockdevIoctlData* data = resolve(umockdev_ioctl_client_get_arg(client.ioctl), 0, size);
    if (data == nullptr) {
        reply(client.ioctl, -EFAULT);
    }
    return data;
}

std::size_t UsbfsDevice::record(EventKind kind, int interface, int status) {
    Event event = make_event(kind, shared_.now_us());
    event.interface = interface;
    event.status = status;
    event.completed_us = event.submitted_us;
    return model_.record(std::move(event));
}

// ---- URBs ----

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

void UsbfsDevice::hand_back(Client& client) {
    Urb urb = client.done.front();
    client.done.erase(client.done.begin());
    client.eagain_streak = 0;
    if (UMockdevIoctlData* slot = argument(client, sizeof(void*))) {
        umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
        g_object_unref(slot);
        reply(client.ioctl, 0);
    }
    g_clear_object(&urb.buffer);
    g_clear_object(&urb.data);
}

void UsbfsDevice::park(Client& client) {
    auto* data = new Park{this, client.ioctl};
    client.park_timer = start_timer(shared_.worker, kParkMs, on_park_timer, data,
                                    [](gpointer p) { delete static_cast<Park*>(p); });
}

gboolean UsbfsDevice::on_park_timer(gpointer park) {
    auto* p = static_cast<Park*>(park);
    UsbfsDevice* device = p->device;
    std::lock_guard lock(device->shared_.mutex);
    auto found = device->clients_.find(p->ioctl);
    if (found == device->clients_.end() || found->second.park_timer == nullptr) {
        return G_SOURCE_REMOVE;
    }
    Client& client = found->second;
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
    urb.event = model_.record(std::move(event));
    if (refuse_submit(client, urb, now)) {
        return;
    }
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
    if (raw.buffer_length < 8) {
        g_clear_object(&urb.buffer);
        g_clear_object(&urb.data);
        reply(client.ioctl, -EINVAL);
        return;
    }
    const std::uint8_t* buffer = urb.buffer->data;
    urb.data_offset = 8;
    urb.in = (buffer[0] & 0x80) != 0;
    Event event = make_event(EventKind::Control, now);
    event.setup.assign(buffer, buffer + 8);
    if (!urb.in) {
        const int stage = std::min(buffer[6] | (buffer[7] << 8), raw.buffer_length - 8);
        event.data.assign(buffer + 8, buffer + 8 + stage);
    }
    urb.event = model_.record(std::move(event));
    if (model_.unplugged()) {
        refuse_submit(client, urb, now);
        return;
    }
    const Event& recorded = model_.event(urb.event);
    settle(client, urb, model_.control(recorded.setup, recorded.data));
}

void UsbfsDevice::settle(Client& client, Urb urb, const DeviceModel::Outcome& outcome) {
    reply(client.ioctl, 0);
    switch (outcome.fate) {
        case DeviceModel::Fate::Done:
            complete_urb(client, urb, outcome.status, outcome.actual_length, outcome.data);
            break;
        case DeviceModel::Fate::Pending:
            client.pending.push_back(urb);
            break;
        case DeviceModel::Fate::Unplug:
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
    client.done.push_back(urb);
    unpark(client);
}

void UsbfsDevice::discard(Client& client) {
    gulong address = 0;
    std::memcpy(&address, umockdev_ioctl_client_get_arg(client.ioctl)->data, sizeof address);
    auto& pending = client.pending;
    auto found = std::find_if(pending.begin(), pending.end(),
                              [&](const Urb& urb) { return urb.data->client_addr == address; });
    if (found == pending.end()) {
        reply(client.ioctl, -EINVAL);  // libusb then expects the URB among the finished ones
        return;
    }
    Urb urb = *found;
    pending.erase(found);
    reply(client.ioctl, 0);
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
        pending.swap(client.pending);
        for (Urb& urb : pending) {
            complete_urb(client, urb, bus_error ? -EPROTO : -ENODEV, 0, {});
        }
    }
}

// Hands readable answer pieces to the IN transfers waiting for them, oldest first.
void UsbfsDevice::pump() {
    while (true) {
        Client* owner = nullptr;
        std::size_t oldest = 0;
        for (auto& [ioctl, client] : clients_) {
            for (std::size_t i = 0; i < client.pending.size(); ++i) {
                const Urb& urb = client.pending[i];
                if (urb.in && (owner == nullptr || urb.event < owner->pending[oldest].event)) {
                    owner = &client;
                    oldest = i;
                }
            }
        }
        if (owner == nullptr) {
            break;
        }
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

// ---- other requests ----

void UsbfsDevice::get_capabilities(Client& client) {
    if (UMockdevIoctlData* data = argument(client, sizeof(guint32))) {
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
    } else if (name.empty()) {
        status = -ENODATA;
    } else {
        std::memset(request.driver, 0, sizeof request.driver);
        std::memcpy(request.driver, name.data(), name.size());
    }
    const std::size_t event =
        record(EventKind::GetDriver, static_cast<int>(request.interface), status);
    if (status == 0) {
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
    int status = -ENOTTY;
    if (detach || code == USBDEVFS_CONNECT) {
        if (request.ifno != 0) {
            status = -EINVAL;
        } else {
            status = detach ? model_.detach_kernel_driver() : model_.attach_kernel_driver();
        }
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
    const bool named = std::strncmp(request.driver, bound.c_str(), sizeof request.driver) == 0;
    int status = 0;
    if (interface != 0) {
        status = -EINVAL;
    } else if (bound == "usblp") {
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
        status = claim ? -ENOENT : -EINVAL;
    } else {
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
    model_.event(record(EventKind::ClearHalt, 0, status)).endpoint = endpoint;
    reply(client.ioctl, status);
    g_object_unref(data);
}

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
        reply(client.ioctl, request.interface == 0 && request.altsetting == 0 ? 0 : -EINVAL);
        g_object_unref(data);
    }
}

void UsbfsDevice::set_configuration(Client& client) {
    if (UMockdevIoctlData* data = argument(client, sizeof(int))) {
        reply(client.ioctl, as<int>(data) == 1 ? 0 : -EINVAL);
        g_object_unref(data);
    }
}

}  // namespace qmr::emu::detail
