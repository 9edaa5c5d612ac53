// SPDX-License-Identifier: LGPL-2.1-or-later
// Small helpers the parts of UsbfsDevice share: answering an ioctl, reading client memory,
// GLib timers.
#pragma once

#include <glib.h>
#include <umockdev.h>

#include <cstddef>

namespace qmr::emu::detail::usbfs {

// Answers the pending ioctl: a negative result is an errno.
inline void reply(UMockdevIoctlClient* ioctl, int result) {
    if (result < 0) {
        umockdev_ioctl_client_complete(ioctl, -1, -result);
    } else {
        umockdev_ioctl_client_complete(ioctl, result, 0);
    }
}

inline UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) {
        g_warning("qmr-emulator: cannot read client memory: %s", error->message);
        g_error_free(error);
    }
    return out;
}

inline void release(GSource*& source) {
    if (source != nullptr) {
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
}

inline GSource* start_timer(GMainContext* context, guint ms, GSourceFunc callback, gpointer data,
                            GDestroyNotify destroy) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, callback, data, destroy);
    g_source_attach(source, context);
    return source;
}

// The ioctl argument (or URB) in client memory as the kernel's structure.
template <typename T>
inline T& as(UMockdevIoctlData* data) {
    return *reinterpret_cast<T*>(data->data);
}

}  // namespace qmr::emu::detail::usbfs
