// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gebe_backend.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "gebe_library.h"
#include "prn_aps.h"

namespace prn_aps {
namespace {

constexpr unsigned kLibraryTimeoutMs = 1000;
constexpr gulong kQueryPauseUs = 100'000;
constexpr gulong kReaderPauseUs = 100;
constexpr std::size_t kReadCapacity = 1024;

// One lock for everything the caller's thread and the status reader share: the status, the
// registered port, the reader's thread and the ports the reader dropped. It is never held
// across a library call or a sleep.
std::mutex mutex_status;
guint8 gebe_status = kGebeStatusUnknown;
saps_handle_usb* gebe_handle = nullptr;
GThread* thread_status = nullptr;
// Ports the reader lost, kept until their caller closes them, so that a caller still holding
// one never touches released memory.
// Never destroyed: a reader may still run while the process exits.
std::set<saps_handle_usb*>& dropped_ports = *new std::set<saps_handle_usb*>;

// The reader's alone.
std::array<guint8, kReadCapacity> gebeReadBuffer{};
guint32 readed = 0;
// The caller's alone.
std::array<guint8, 16> query_status{};

// Only called with a port open, so the library is loaded.
const GebeLibrary& library() {
    return *gebe_library();
}

saps_handle_usb* new_port(gint32 vendor_id, gint32 product_id, int handle, const char* serial) {
    auto* port = g_try_new0(saps_handle_usb, 1);
    if (port == nullptr) {
        return nullptr;
    }
    port->backend = &kGebeBackend;
    port->gebe_handle = handle;
    port->idVendor = static_cast<guint16>(vendor_id);
    port->idProduct = static_cast<guint16>(product_id);
    port->sSerialNumber = g_strdup(serial);
    return port;
}

void free_port(saps_handle_usb* port) {
    g_free(port->sSerialNumber);
    g_free(port);
}

void close_and_free(saps_handle_usb* port) {
    (void)library().close(port->gebe_handle);
    free_port(port);
}

bool slot_fits(const structGeBEUSBPrinterInfo& info, gint32 vendor_id, gint32 product_id,
               const char* serial) {
    return info.uiVID == static_cast<guint32>(vendor_id) &&
           info.uiPID == static_cast<guint32>(product_id) &&
           (serial == nullptr || std::strcmp(info.chSerienNummer, serial) == 0);
}

// Opens every listed printer that matches (and has `serial`, when given); the last one that
// opens is kept, each one it replaces is closed at once. With a serial, two listed printers
// that carry it make the choice ambiguous: none is opened and `fitting` says how many fit.
saps_handle_usb* open_listed(const GebeLibrary& calls, gint32 vendor_id, gint32 product_id,
                             const char* serial, int& fitting) {
    std::vector<structGeBEUSBPrinterInfo> printers(GEBE_USB_MAX_PRINTERS);
    fitting = 0;
    if (calls.get_all_printers(printers.data()) == 0) {
        return nullptr;
    }
    for (structGeBEUSBPrinterInfo& info : printers) {
        info.chSerienNummer[sizeof info.chSerienNummer - 1] = '\0';
        fitting += slot_fits(info, vendor_id, product_id, serial) ? 1 : 0;
    }
    if (serial != nullptr && fitting > 1) {
        return nullptr;
    }
    saps_handle_usb* chosen = nullptr;
    for (guint32 slot = 0; slot < GEBE_USB_MAX_PRINTERS; ++slot) {
        const structGeBEUSBPrinterInfo& info = printers[slot];
        if (!slot_fits(info, vendor_id, product_id, serial)) {
            continue;
        }
        const int handle = calls.open_ex(slot, info.uiVID, info.uiPID, info.chSerienNummer);
        if (handle <= 0) {
            continue;
        }
        saps_handle_usb* port = new_port(vendor_id, product_id, handle, info.chSerienNummer);
        if (port == nullptr) {
            (void)calls.close(handle);
            continue;
        }
        if (chosen != nullptr) {
            close_and_free(chosen);
        }
        chosen = port;
    }
    return chosen;
}

void apply_status_bytes(std::span<const guint8> bytes) {
    for (const guint8 byte : bytes) {
        const std::lock_guard lock(mutex_status);
        gebe_status = gebe_status_from_byte(byte, gebe_status);
    }
}

// The registered port and its library handle, or nullptr after ending the reader's life.
saps_handle_usb* reader_port(int& handle) {
    const std::lock_guard lock(mutex_status);
    if (gebe_handle == nullptr) {
        // Decided under the lock, so a status query that still sees this reader running also
        // sees no registered port missed by it.
        g_thread_unref(thread_status);
        thread_status = nullptr;
        return nullptr;
    }
    handle = gebe_handle->gebe_handle;
    return gebe_handle;
}

void drop_port(saps_handle_usb* port, int handle) {
    (void)library().close(handle);
    const std::lock_guard lock(mutex_status);
    if (gebe_handle == port) {
        gebe_handle = nullptr;
        dropped_ports.insert(port);
    }
    gebe_status = kGebeStatusUnknown;
}

// The printer's answers belong to the status reader alone, and the library has no control
// transfers: reads, flushes and control transfers on a GeBE port succeed without touching it.
gint32 read_nothing(saps_handle_usb* /*port*/, guint8* /*buf*/, gint32 /*size*/) {
    return APS_OK;
}

gint32 read_new_nothing(saps_handle_usb* /*port*/, guint8* /*buf*/, gint32 /*size*/,
                        gint32& stored) {
    stored = 0;
    return APS_OK;
}

void flush_nothing(saps_handle_usb* /*port*/) {}

gint32 control_nothing(saps_handle_usb* /*port*/, const aps_usb_ctrltransfer_t& /*request*/) {
    return APS_OK;
}

gpointer _read_status(gpointer /*unused*/) {
    int handle = 0;
    while (saps_handle_usb* port = reader_port(handle)) {
        gebeReadBuffer.fill(0);
        readed = 0;
        if (library().read(handle, gebeReadBuffer.data(), kReadCapacity, &readed,
                           kLibraryTimeoutMs) == 0) {
            drop_port(port, handle);
            continue;
        }
        apply_status_bytes(std::span<const guint8>(gebeReadBuffer.data(),
                                                   std::min<std::size_t>(readed, kReadCapacity)));
        g_usleep(kReaderPauseUs);
    }
    return nullptr;
}

}  // namespace

guint8 gebe_status_from_byte(guint8 byte, guint8 current) {
    if ((byte & 0xC0) != 0x80) {
        return current;
    }
    guint8 status = 0;
    status |= (byte & 0x02) != 0 ? 0x04 : 0;
    status |= (byte & 0x08) != 0 ? 0x02 : 0;
    status |= (byte & 0x04) != 0 ? 0x01 : 0;
    status |= (byte & 0x10) != 0 ? 0x40 : 0;
    return status;
}

bool gebe_status_reader_running() {
    const std::lock_guard lock(mutex_status);
    return thread_status != nullptr;
}

saps_handle_usb* gebe_open(gint32 vendor_id, gint32 product_id) {
    int fitting = 0;
    return gebe_open_serial(vendor_id, product_id, nullptr, fitting);
}

saps_handle_usb* gebe_open_serial(gint32 vendor_id, gint32 product_id, const char* serial,
                                  int& fitting) {
    fitting = 0;
    {
        const std::lock_guard lock(mutex_status);
        if (gebe_handle != nullptr) {
            const bool fits =
                serial == nullptr || g_strcmp0(gebe_handle->sSerialNumber, serial) == 0;
            fitting = fits ? 1 : 0;
            return fits ? gebe_handle : nullptr;
        }
    }
    // Without the vendor library no GeBE printer opens; the loader said why.
    const GebeLibrary* calls = gebe_library();
    if (calls == nullptr) {
        return nullptr;
    }
    saps_handle_usb* port = open_listed(*calls, vendor_id, product_id, serial, fitting);
    const std::lock_guard lock(mutex_status);
    gebe_handle = port;
    return port;
}

gint32 gebe_close(saps_handle_usb* port) {
    std::unique_lock lock(mutex_status);
    // The registered port stays open for the next open; only a port the reader dropped is
    // released, its library handle being closed already.
    if (port != gebe_handle && dropped_ports.erase(port) != 0) {
        lock.unlock();
        free_port(port);
    }
    return APS_OK;
}

gint32 gebe_write(saps_handle_usb* port, const guint8* buf, gint32 size) {
    int handle = 0;
    {
        const std::lock_guard lock(mutex_status);
        if (port != gebe_handle) {
            return APS_WRITE_FAILED;  // the printer was lost
        }
        handle = port->gebe_handle;
    }
    guint32 written = 0;
    const int result =
        library().write(handle, buf, static_cast<guint32>(size), &written, kLibraryTimeoutMs);
    return result != 0 ? APS_OK : APS_WRITE_FAILED;
}

const PortBackend kGebeBackend{
    .reads_from_device = false,
    .close = gebe_close,
    .write = gebe_write,
    .read = read_nothing,
    .read_new = read_new_nothing,
    .flush = flush_nothing,
    .control = control_nothing,
};

}  // namespace prn_aps

extern "C" guint8 gebe_usb_status(aps_handle_usb_t port, GError** /*error*/) {
    using namespace prn_aps;
    int handle = 0;
    {
        const std::lock_guard lock(mutex_status);
        if (port == nullptr || port != gebe_handle) {
            return kGebeStatusUnknown;
        }
        if (thread_status != nullptr) {
            return gebe_status;
        }
        thread_status = g_thread_new("GeBEStatus", _read_status, nullptr);
        handle = port->gebe_handle;
    }
    query_status = {0x1B, 0x6B, 0x00};
    (void)library().write(handle, query_status.data(), 2, nullptr, kLibraryTimeoutMs);
    g_usleep(kQueryPauseUs);
    const std::lock_guard lock(mutex_status);
    return gebe_status;
}
