// SPDX-License-Identifier: LGPL-2.1-or-later
// Linked into gebe_probe, ahead of libusb: watches every transfer callback the program runs and
// stops it at once, with a line on stderr, when code of ours inside one takes one of libusb's
// event locks or handles events. libusb 1.0.27 and later run callbacks under the event-waiters
// lock, so such a call deadlocks there; 1.0.26 lets it pass. Stopping before the call makes the
// fault show on every release, and quickly rather than as a hang.
//
// At exit the guard says on stderr how many callbacks of ours it watched, so that a test can tell
// a clean run from one in which the guard saw nothing.
#include <dlfcn.h>
#include <libusb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace {

constexpr int kCaughtStatus = 70;

thread_local int callbacks_on_this_thread = 0;
std::atomic<unsigned> callbacks_run{0};

// Never destroyed: the stand-in may still cancel transfers after our statics are gone.
struct Pending {
    std::mutex mutex;
    std::unordered_map<libusb_transfer*, libusb_transfer_cb_fn> callbacks;
};
Pending& pending() {
    static auto* state = new Pending;
    return *state;
}

template <typename Function>
Function next_definition(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "libusb callback guard: no %s after the guard\n", name);
        std::_Exit(kCaughtStatus);
    }
    return reinterpret_cast<Function>(found);
}

// libusb's own calls to its exported functions may come back through us; only ours count.
bool called_from_libusb(const void* caller, const void* libusb_function) {
    Dl_info caller_object{};
    Dl_info libusb_object{};
    return dladdr(caller, &caller_object) != 0 && dladdr(libusb_function, &libusb_object) != 0 &&
           caller_object.dli_fbase == libusb_object.dli_fbase;
}

void refuse_inside_callback(const char* name, const void* caller, const void* libusb_function) {
    if (callbacks_on_this_thread == 0 || called_from_libusb(caller, libusb_function)) {
        return;
    }
    std::fprintf(stderr, "libusb callback guard: %s called inside a transfer callback\n", name);
    std::_Exit(kCaughtStatus);
}

void LIBUSB_CALL watched_callback(libusb_transfer* transfer) {
    libusb_transfer_cb_fn callback = nullptr;
    {
        std::lock_guard lock(pending().mutex);
        const auto found = pending().callbacks.find(transfer);
        if (found == pending().callbacks.end()) {
            std::fprintf(stderr, "libusb callback guard: a callback for an unknown transfer\n");
            std::_Exit(kCaughtStatus);
        }
        callback = found->second;
        pending().callbacks.erase(found);
    }
    transfer->callback = callback;
    callbacks_run.fetch_add(1);
    ++callbacks_on_this_thread;
    callback(transfer);  // may free or resubmit the transfer: not touched after this
    --callbacks_on_this_thread;
}

struct Report {
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report() {
        std::fprintf(stderr, "libusb callback guard: %u transfer callbacks watched\n",
                     callbacks_run.load());
    }
} report;

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* transfer) {
    static const auto next =
        next_definition<decltype(&libusb_submit_transfer)>("libusb_submit_transfer");
    // libusb's own synchronous calls submit through us too; their callbacks are libusb's.
    const libusb_transfer_cb_fn callback =
        called_from_libusb(__builtin_return_address(0), reinterpret_cast<const void*>(next))
            ? nullptr
            : transfer->callback;
    if (callback != nullptr) {
        std::lock_guard lock(pending().mutex);
        pending().callbacks[transfer] = callback;
        transfer->callback = watched_callback;
    }
    const int submitted = next(transfer);
    if (submitted != LIBUSB_SUCCESS && callback != nullptr) {
        std::lock_guard lock(pending().mutex);
        pending().callbacks.erase(transfer);
        transfer->callback = callback;
    }
    return submitted;
}

// The calls a callback must not make: they take the event locks or handle events.
#define QMR_GUARDED(result, name, parameters, arguments)                    \
    result LIBUSB_CALL name parameters {                                    \
        static const auto next = next_definition<decltype(&(name))>(#name); \
        refuse_inside_callback(#name, __builtin_return_address(0),          \
                               reinterpret_cast<const void*>(next));        \
        return next arguments;                                              \
    }

QMR_GUARDED(void, libusb_lock_events, (libusb_context * ctx), (ctx))
QMR_GUARDED(void, libusb_unlock_events, (libusb_context * ctx), (ctx))
QMR_GUARDED(int, libusb_try_lock_events, (libusb_context * ctx), (ctx))
QMR_GUARDED(void, libusb_lock_event_waiters, (libusb_context * ctx), (ctx))
QMR_GUARDED(void, libusb_unlock_event_waiters, (libusb_context * ctx), (ctx))
QMR_GUARDED(int, libusb_wait_for_event, (libusb_context * ctx, struct timeval* tv), (ctx, tv))
QMR_GUARDED(int, libusb_handle_events, (libusb_context * ctx), (ctx))
QMR_GUARDED(int, libusb_handle_events_completed, (libusb_context * ctx, int* completed),
            (ctx, completed))
QMR_GUARDED(int, libusb_handle_events_timeout, (libusb_context * ctx, struct timeval* tv),
            (ctx, tv))
QMR_GUARDED(int, libusb_handle_events_timeout_completed,
            (libusb_context * ctx, struct timeval* tv, int* completed), (ctx, tv, completed))
QMR_GUARDED(int, libusb_handle_events_locked, (libusb_context * ctx, struct timeval* tv), (ctx, tv))
QMR_GUARDED(int, libusb_bulk_transfer,
            (libusb_device_handle * handle, unsigned char endpoint, unsigned char* data, int length,
             int* transferred, unsigned int timeout),
            (handle, endpoint, data, length, transferred, timeout))
QMR_GUARDED(int, libusb_interrupt_transfer,
            (libusb_device_handle * handle, unsigned char endpoint, unsigned char* data, int length,
             int* transferred, unsigned int timeout),
            (handle, endpoint, data, length, transferred, timeout))
QMR_GUARDED(int, libusb_control_transfer,
            (libusb_device_handle * handle, uint8_t request_type, uint8_t request, uint16_t value,
             uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout),
            (handle, request_type, request, value, index, data, length, timeout))
QMR_GUARDED(void, libusb_close, (libusb_device_handle * handle), (handle))

}  // extern "C"
