// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gebe_library_double.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

namespace gebe_double {

// Plays the vendor library from one shared Library object. Each call locks its mutex, records how
// it was used and answers from the scripted fields. Writes and reads also notify `changed`, so a
// test can wait there for back-end activity. A read waits on the same condition variable, so a
// test that adds to `reads` must hold the mutex, and can end the wait early by notifying.
Library& library() {
    // Never destroyed: a status reader may still be inside a call while the process exits.
    static Library& instance = *new Library;
    return instance;
}

std::string serial_of(unsigned slot) {
    return "SN-" + std::to_string(slot);
}

}  // namespace gebe_double

using gebe_double::library;

extern "C" {

int GeBEUSBPrinterGetAllPrinters(structGeBEUSBPrinterInfo* printers) {
    auto& lib = library();
    const std::lock_guard lock(lib.mutex);
    ++lib.list_calls;
    if (!lib.list_ok) {
        return 0;
    }
    // The slot is the array index, so it must lie within the caller's array; entries for
    // unscripted slots keep what the caller put there.
    for (const auto& [slot, ids] : lib.slots) {
        printers[slot].uiVID = ids.first;
        printers[slot].uiPID = ids.second;
        std::strncpy(printers[slot].chSerienNummer, gebe_double::serial_of(slot).c_str(),
                     sizeof printers[slot].chSerienNummer - 1);
    }
    return 1;
}

int GeBEUSBPrinterOpenEx(unsigned int index, unsigned int /*vid*/, unsigned int /*pid*/,
                         const char* serial) {
    auto& lib = library();
    const std::lock_guard lock(lib.mutex);
    lib.opened_slots.push_back(index);
    lib.opened_serials.emplace_back(serial);
    // A slot without a scripted handle opens as 0.
    const auto result = lib.open_results.find(index);
    return result == lib.open_results.end() ? 0 : result->second;
}

int GeBEUSBPrinterClose(int handle) {
    auto& lib = library();
    const std::lock_guard lock(lib.mutex);
    lib.closed.push_back(handle);
    return 1;
}

int GeBEUSBPrinterWrite(int handle, const unsigned char* data, unsigned int count,
                        unsigned int* written, unsigned int timeout_ms) {
    auto& lib = library();
    const std::lock_guard lock(lib.mutex);
    lib.writes.push_back(
        {handle, gebe_double::Bytes(data, data + count), written != nullptr, timeout_ms});
    if (written != nullptr) {
        *written = lib.written_reported;
    }
    lib.changed.notify_all();
    return lib.write_result;
}

int GeBEUSBPrinterRead(int /*handle*/, unsigned char* buffer, unsigned int capacity,
                       unsigned int* read, unsigned int /*timeout_ms*/) {
    auto& lib = library();
    std::unique_lock lock(lib.mutex);
    ++lib.read_calls;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Records changes of name only: reads from threads A, A, B, A leave A, B, A.
    if (lib.reader_thread_names.empty() || lib.reader_thread_names.back() != name) {
        lib.reader_thread_names.emplace_back(name);
    }
    // Wakes a test waiting for read_calls to grow; the wait below then releases the mutex to it.
    lib.changed.notify_all();
    // Stands for the library's time-out: come back empty when nothing is scripted.
    lib.changed.wait_for(lock, std::chrono::milliseconds(2), [&] { return !lib.reads.empty(); });
    if (lib.reads.empty()) {
        *read = 0;
        return 1;
    }
    const gebe_double::Read next = lib.reads.front();
    lib.reads.pop_front();
    // The entry is already removed, so bytes beyond the capacity are dropped, not kept for the
    // next read.
    const std::size_t n = std::min<std::size_t>(capacity, next.bytes.size());
    if (n > 0) {
        std::memcpy(buffer, next.bytes.data(), n);
    }
    *read = static_cast<unsigned>(n);
    return next.ok ? 1 : 0;
}

}  // extern "C"
