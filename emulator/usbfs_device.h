// SPDX-License-Identifier: LGPL-2.1-or-later
// Answers the usbdevfs ioctls a client sends to one emulated device node, on umockdev's
// worker thread, and keeps the URBs in flight.
#pragma once

#include <glib.h>
#include <umockdev.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "device_model.h"

namespace qmr::emu::detail {

// State every device of one emulator shares.
struct Shared {
    std::mutex mutex;  // guards every device model and URB list
    std::int64_t start_us = g_get_monotonic_time();
    GMainContext* worker = nullptr;  // umockdev's worker thread context, once seen
    // When any device last got a request (µs since start): read without the mutex by the
    // watchdog on a child that has stopped asking.
    std::atomic<std::int64_t> last_request_us{0};

    std::int64_t now_us() const { return g_get_monotonic_time() - start_us; }
};

class UsbfsDevice {
  public:
    UsbfsDevice(Shared& shared, DeviceSpec spec);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    std::vector<Event> events() const;
    std::string driver_name() const;
    // Stops answering and drops timers and client state. Call it on the worker thread, or
    // on any thread if the worker was never seen.
    void shutdown();

  private:
    struct Urb {
        UMockdevIoctlData* data = nullptr;    // the resolved usbdevfs_urb (owned)
        UMockdevIoctlData* buffer = nullptr;  // its resolved buffer (owned), may be null
        std::size_t event = 0;
        std::size_t data_offset = 0;  // 8 for control transfers: the setup comes first
        bool in = false;
    };
    struct Client {
        UMockdevIoctlClient* ioctl = nullptr;  // owned reference
        std::vector<Urb> pending;              // submitted, not finished
        std::vector<Urb> done;                 // finished, not reaped yet
        int eagain_streak = 0;
        GSource* park_timer = nullptr;  // set while a REAPURBNDELAY waits for an answer
    };

    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* ioctl, gpointer self);
    static void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* ioctl, gpointer self);
    static gboolean on_sweep_timer(gpointer self);
    static gboolean on_park_timer(gpointer park);

    bool handle(UMockdevIoctlClient* ioctl);
    Client& client_for(UMockdevIoctlClient* ioctl);
    void sweep();
    bool alive(Client& client);
    void drop_client(Client& client, int pending_status, bool stuck);
    int claim(Client& client);

    void reap(Client& client);
    void hand_back(Client& client);
    void park(Client& client);
    void unpark(Client& client);

    bool bulk_endpoint(unsigned address) const;
    void submit(Client& client);
    void submit_bulk(Client& client, Urb urb, std::int64_t now);
    void submit_control(Client& client, Urb urb, std::int64_t now);
    bool refuse_submit(Client& client, Urb& urb, std::int64_t now);
    void settle(Client& client, const Urb& urb, const DeviceModel::Outcome& outcome);
    void complete_urb(Client& client, Urb urb, int status, int actual, const Bytes& in_data);
    void discard(Client& client);
    void unplug();
    void pump();

    void get_capabilities(Client& client);
    void get_driver(Client& client);
    void driver_ioctl(Client& client);
    void disconnect_claim(Client& client);
    void claim_or_release(Client& client, bool claim);
    void clear_halt(Client& client);
    void reset_device(Client& client);
    void connect_info(Client& client);
    void set_interface(Client& client);
    void set_configuration(Client& client);

    // Resolves the ioctl argument as `size` bytes; answers EFAULT and returns null on failure.
    UMockdevIoctlData* argument(Client& client, std::size_t size);
    std::size_t record(EventKind kind, int interface, int status);

    Shared& shared_;
    DeviceModel model_;
    UMockdevIoctlBase* handler_;
    std::map<UMockdevIoctlClient*, Client> clients_;
    GSource* sweep_timer_ = nullptr;  // runs while clients are connected
    bool closed_ = false;
};

}  // namespace qmr::emu::detail
