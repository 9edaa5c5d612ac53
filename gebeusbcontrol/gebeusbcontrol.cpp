// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gebeusbcontrol.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "labeler_families.h"

#define GEBE_EXPORT __attribute__((visibility("default")))

namespace {

constexpr std::uint8_t kPrinterClass = LIBUSB_CLASS_PRINTER;

// The maker's printers: the family the port layer reaches through this library.
constexpr std::size_t vendor_library_row() {
    std::size_t row = 0;
    while (row < qmr::kLabelerFamilies.size() &&
           qmr::kLabelerFamilies[row].backend != qmr::Backend::VendorLibrary) {
        ++row;
    }
    return row;
}
static_assert(vendor_library_row() < qmr::kLabelerFamilies.size(),
              "the labeler family table has no vendor-library family");
constexpr const qmr::LabelerFamily& kMakersPrinter = qmr::kLabelerFamilies[vendor_library_row()];

constexpr std::size_t kMaxOpen = 32;

// Our own context: the port layer runs the default one, and neither may exit the other's.
struct Context {
    libusb_context* ctx = nullptr;
    explicit Context(libusb_context* c) : ctx(c) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { libusb_exit(ctx); }
};

struct DeviceUnref {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using DeviceRef = std::unique_ptr<libusb_device, DeviceUnref>;

struct ListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, ListFree>;

struct ConfigFree {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

struct HandleClose {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleClose>;

struct TransferFree {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferFree>;

DeviceRef share(libusb_device* device) {
    return DeviceRef(libusb_ref_device(device));
}

ConfigPtr config_of(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return nullptr;
    }
    return ConfigPtr(config);
}

// Where a printer is reached: its printer-class interface and that interface's bulk pipes.
struct Pipes {
    int interface = 0;
    std::uint8_t out = 0;
    std::optional<std::uint8_t> in;  // a unidirectional printer has none
};

std::optional<Pipes> printer_pipes(libusb_device* device) {
    const ConfigPtr config = config_of(device);
    if (!config) {
        return std::nullopt;
    }
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 ||
            interface.altsetting[0].bInterfaceClass != kPrinterClass) {
            continue;
        }
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        Pipes pipes;
        pipes.interface = setting.bInterfaceNumber;
        bool has_out = false;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) !=
                LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK) {
                continue;
            }
            if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!pipes.in) {
                    pipes.in = endpoint.bEndpointAddress;
                }
            } else if (!has_out) {
                pipes.out = endpoint.bEndpointAddress;
                has_out = true;
            }
        }
        if (has_out) {
            return pipes;
        }
    }
    return std::nullopt;
}

std::string string_descriptor(libusb_device_handle* handle, std::uint8_t index) {
    if (handle == nullptr || index == 0) {
        return {};
    }
    std::array<unsigned char, 256> text{};
    const int length = libusb_get_string_descriptor_ascii(handle, index, text.data(),
                                                          static_cast<int>(text.size()));
    if (length <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(length));
}

void copy_field(char (&field)[2048], const std::string& text) {
    const std::size_t length = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Whether the ids libusb read at enumeration are a printer of the maker's. Nothing else on the
// bus is opened by a listing: a printer-class labeler of another vendor may be busy printing for
// somebody else.
bool makers_printer(const libusb_device_descriptor& descriptor) {
    return descriptor.idVendor == kMakersPrinter.vendor_id &&
           descriptor.idProduct == kMakersPrinter.product_id;
}

struct Strings {
    std::string product;
    std::string serial;
};

// One line of a sysfs attribute; nullopt when there is no such attribute.
std::optional<std::string> attribute(const std::string& dir, const char* name) {
    std::ifstream file(dir + "/" + name);
    if (!file) {
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    return line;
}

// The strings the kernel read when the device arrived, from its sysfs directory: no request goes
// to the printer. nullopt when sysfs does not show this device (not mounted, or the directory
// now holds another one); an attribute missing there is a string the device does not have.
std::optional<Strings> kernel_strings(libusb_device* device,
                                      const libusb_device_descriptor& descriptor) {
    std::array<std::uint8_t, 7> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    if (depth <= 0) {
        return std::nullopt;  // a root hub, or libusb cannot tell the path
    }
    std::string dir = "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < depth; ++i) {
        dir += (i == 0 ? '-' : '.') + std::to_string(ports[static_cast<std::size_t>(i)]);
    }
    std::array<char, 8> ids{};
    std::snprintf(ids.data(), ids.size(), "%04x", descriptor.idVendor);
    const std::string vendor = ids.data();
    std::snprintf(ids.data(), ids.size(), "%04x", descriptor.idProduct);
    if (attribute(dir, "idVendor") != vendor || attribute(dir, "idProduct") != ids.data()) {
        return std::nullopt;
    }
    return Strings{attribute(dir, "product").value_or(""), attribute(dir, "serial").value_or("")};
}

// The strings asked of the printer itself, for systems without sysfs. Only ever called for a
// printer of the maker's. One we cannot open (no permission) has none.
Strings device_strings(libusb_device* device, const libusb_device_descriptor& descriptor) {
    libusb_device_handle* raw = nullptr;
    const HandlePtr handle(libusb_open(device, &raw) == LIBUSB_SUCCESS ? raw : nullptr);
    return Strings{string_descriptor(handle.get(), descriptor.iProduct),
                   string_descriptor(handle.get(), descriptor.iSerialNumber)};
}

struct Listed {
    DeviceRef device;
    unsigned vid = 0;
    unsigned pid = 0;
    std::string serial;
};

std::optional<Listed> describe(libusb_device* device, structGeBEUSBPrinterInfo& info) {
    // The device descriptor is libusb's copy from enumeration: telling the maker's printers
    // from the rest opens nothing.
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
        !makers_printer(descriptor) || !printer_pipes(device)) {
        return std::nullopt;
    }
    std::optional<Strings> strings = kernel_strings(device, descriptor);
    if (!strings) {
        strings = device_strings(device, descriptor);
    }
    std::string name = std::move(strings->product);
    if (name.empty()) {
        std::array<char, 16> ids{};
        std::snprintf(ids.data(), ids.size(), "%04x:%04x", descriptor.idVendor,
                      descriptor.idProduct);
        name = ids.data();
    }
    Listed listed{share(device), descriptor.idVendor, descriptor.idProduct,
                  std::move(strings->serial)};
    copy_field(info.chDeviceName, name);
    info.uiVID = listed.vid;
    info.uiPID = listed.pid;
    copy_field(info.chSerienNummer, listed.serial);
    return listed;
}

// A transfer's callback runs on whichever thread handles the context's events: the one waiting
// for this transfer, or another one waiting for its own. As in libusb's synchronous transfers, it
// only sets the flag that libusb_handle_events_completed() checks, and takes no libusb lock: from
// libusb 1.0.27 on, callbacks run under the event-waiters lock, which is not recursive. A waiter
// that found the flag unset sleeps in libusb until the event handler gives up the events lock,
// which wakes every waiter. The flag is shared between two of our threads (under 1.0.26 callbacks
// run under no lock at all), so our side reaches it atomically; libusb reads it as the plain int
// it asks for.
struct Completion {
    alignas(std::atomic_ref<int>::required_alignment) int flag = 0;

    void finish() { std::atomic_ref<int>(flag).store(1, std::memory_order_release); }
    bool done() { return std::atomic_ref<int>(flag).load(std::memory_order_acquire) != 0; }
};

void on_transfer_done(libusb_transfer* transfer) {
    static_cast<Completion*>(transfer->user_data)->finish();
}

class Printer {
  public:
    Printer(std::shared_ptr<Context> context, HandlePtr handle, Pipes pipes)
        : context_(std::move(context)), handle_(std::move(handle)), pipes_(pipes) {}
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    ~Printer() { shut_down(); }

    // Ends the transfers in flight and gives the printer back; later transfers fail.
    void shut_down() {
        std::unique_lock lock(mutex_);
        closing_ = true;
        for (libusb_transfer* transfer : in_flight_) {
            (void)libusb_cancel_transfer(transfer);
        }
        idle_.wait(lock, [this] { return in_flight_.empty(); });
        if (handle_) {
            (void)libusb_release_interface(handle_.get(), pipes_.interface);
            handle_.reset();
        }
    }

    // Bulk transfer that a concurrent shut_down() can cut short. Returns libusb's transfer
    // status, or a negative libusb error when it could not start.
    int transfer(bool in, unsigned char* data, unsigned length, unsigned timeout_ms,
                 unsigned& moved) {
        moved = 0;
        if (in && !pipes_.in) {
            return LIBUSB_ERROR_NOT_SUPPORTED;
        }
        const TransferPtr transfer(libusb_alloc_transfer(0));
        if (!transfer) {
            return LIBUSB_ERROR_NO_MEM;
        }
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            if (closing_) {
                return LIBUSB_ERROR_NO_DEVICE;
            }
            libusb_fill_bulk_transfer(transfer.get(), handle_.get(), in ? *pipes_.in : pipes_.out,
                                      data, static_cast<int>(length), on_transfer_done, &completion,
                                      timeout_ms);
            const int submitted = libusb_submit_transfer(transfer.get());
            if (submitted != LIBUSB_SUCCESS) {
                return submitted;
            }
            in_flight_.insert(transfer.get());
        }
        while (!completion.done()) {
            const int rc = libusb_handle_events_completed(context_->ctx, &completion.flag);
            if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED) {
                // The transfer still owns our buffers: end it, then wait for its callback.
                (void)libusb_cancel_transfer(transfer.get());
            }
        }
        {
            std::lock_guard lock(mutex_);
            in_flight_.erase(transfer.get());
        }
        idle_.notify_all();
        moved = static_cast<unsigned>(transfer->actual_length);
        return transfer->status;
    }

  private:
    // Declared first so it goes last: libusb_exit must follow the close.
    std::shared_ptr<Context> context_;
    HandlePtr handle_;
    Pipes pipes_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool closing_ = false;
    std::set<libusb_transfer*> in_flight_;
};

class Library {
  public:
    Library() {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) == LIBUSB_SUCCESS) {
            context_ = std::make_shared<Context>(ctx);
        }
    }

    bool list(structGeBEUSBPrinterInfo* printers) {
        const std::shared_ptr<Context> context = current_context();
        if (!context) {
            return false;
        }
        libusb_device** raw = nullptr;
        const ssize_t count = libusb_get_device_list(context->ctx, &raw);
        if (count < 0) {
            return false;
        }
        const DeviceList devices(raw);
        std::vector<Listed> listing;
        for (ssize_t i = 0; i < count && listing.size() < GEBE_USB_MAX_PRINTERS; ++i) {
            std::optional<Listed> listed = describe(raw[i], printers[listing.size()]);
            if (listed) {
                listing.push_back(std::move(*listed));
            }
        }
        std::lock_guard lock(mutex_);
        if (!context_) {
            return false;
        }
        listing_.swap(listing);
        return true;
    }

    int open(unsigned index, unsigned vid, unsigned pid, const char* serial) {
        const std::shared_ptr<Context> context = current_context();
        DeviceRef device = listed_device(index, vid, pid, serial == nullptr ? "" : serial);
        if (!context || !device) {
            return 0;
        }
        const std::optional<Pipes> pipes = printer_pipes(device.get());
        if (!pipes) {
            return 0;
        }
        libusb_device_handle* raw = nullptr;
        const int opened = libusb_open(device.get(), &raw);
        if (opened != LIBUSB_SUCCESS) {
            return opened;
        }
        HandlePtr handle(raw);
        if (libusb_kernel_driver_active(raw, pipes->interface) == 1) {
            // A failed detach shows up as a refused claim right after.
            (void)libusb_detach_kernel_driver(raw, pipes->interface);
        }
        const int claimed = libusb_claim_interface(raw, pipes->interface);
        if (claimed != LIBUSB_SUCCESS) {
            return claimed;
        }
        auto printer = std::make_shared<Printer>(context, std::move(handle), *pipes);
        std::lock_guard lock(mutex_);
        if (!context_) {
            return 0;
        }
        for (std::size_t tried = 0; tried < kMaxOpen; ++tried) {
            // Round robin rather than lowest free slot, so a stale handle is unlikely to name a
            // printer opened just after it was closed.
            const std::size_t slot = (next_slot_ + tried) % kMaxOpen;
            if (!open_[slot]) {
                open_[slot] = std::move(printer);
                next_slot_ = (slot + 1) % kMaxOpen;
                return static_cast<int>(slot) + 1;
            }
        }
        return 0;
    }

    std::shared_ptr<Printer> find(int handle) {
        std::lock_guard lock(mutex_);
        if (handle < 1 || static_cast<std::size_t>(handle) > kMaxOpen) {
            return nullptr;
        }
        return open_[static_cast<std::size_t>(handle) - 1];
    }

    bool close(int handle) {
        std::shared_ptr<Printer> printer;
        {
            std::lock_guard lock(mutex_);
            if (handle < 1 || static_cast<std::size_t>(handle) > kMaxOpen) {
                return false;
            }
            printer = std::move(open_[static_cast<std::size_t>(handle) - 1]);
        }
        if (!printer) {
            return false;
        }
        // Outside the table lock: waits for the other threads' transfers on it to end.
        printer->shut_down();
        return true;
    }

    // At process exit: gives back every printer and the context; later calls fail.
    void shut_down() {
        std::shared_ptr<Context> context;
        std::vector<Listed> listing;
        std::array<std::shared_ptr<Printer>, kMaxOpen> open;
        {
            std::lock_guard lock(mutex_);
            context = std::move(context_);
            listing.swap(listing_);
            open.swap(open_);
        }
        for (const std::shared_ptr<Printer>& printer : open) {
            if (printer) {
                printer->shut_down();
            }
        }
    }

  private:
    std::shared_ptr<Context> current_context() {
        std::lock_guard lock(mutex_);
        return context_;
    }

    DeviceRef listed_device(unsigned index, unsigned vid, unsigned pid, const std::string& serial) {
        std::lock_guard lock(mutex_);
        if (index >= listing_.size()) {
            return nullptr;
        }
        const Listed& listed = listing_[index];
        if (listed.vid != vid || listed.pid != pid || listed.serial != serial) {
            return nullptr;
        }
        return share(listed.device.get());
    }

    std::mutex mutex_;
    std::shared_ptr<Context> context_;  // null before a successful init and after shut_down
    std::vector<Listed> listing_;
    std::array<std::shared_ptr<Printer>, kMaxOpen> open_;
    std::size_t next_slot_ = 0;
};

// The library state is never destroyed: a thread of the caller may still call in while the
// process exits, and must find a working (if shut) library rather than a destroyed mutex.
// Its resources are given back by shut_down() at exit instead; libusb_exit there also stops
// libusb's event thread, which would otherwise outlive main.
union Immortal {
    Library library;
    Immortal() : library() {}
    ~Immortal() {}
};

std::atomic<Library*> created{nullptr};

Library& library() {
    static Immortal state;
    created.store(&state.library);
    return state.library;
}

struct ShutDownAtExit {
    ShutDownAtExit() = default;
    ShutDownAtExit(const ShutDownAtExit&) = delete;
    ShutDownAtExit& operator=(const ShutDownAtExit&) = delete;
    ~ShutDownAtExit() {
        // Only when the library was used: no libusb_init at exit.
        if (Library* used = created.load()) {
            used->shut_down();
        }
    }
} shut_down_at_exit;

}  // namespace

extern "C" {

GEBE_EXPORT int GeBEUSBPrinterGetAllPrinters(structGeBEUSBPrinterInfo* printers) {
    if (printers == nullptr) {
        return 0;
    }
    return library().list(printers) ? 1 : 0;
}

GEBE_EXPORT int GeBEUSBPrinterOpenEx(unsigned int index, unsigned int vid, unsigned int pid,
                                     const char* serial) {
    return library().open(index, vid, pid, serial);
}

GEBE_EXPORT int GeBEUSBPrinterClose(int handle) {
    return library().close(handle) ? 1 : 0;
}

GEBE_EXPORT int GeBEUSBPrinterWrite(int handle, const unsigned char* data, unsigned int count,
                                    unsigned int* written, unsigned int timeout_ms) {
    if (written != nullptr) {
        *written = 0;
    }
    const std::shared_ptr<Printer> printer = library().find(handle);
    if (!printer || (data == nullptr && count > 0)) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    unsigned moved = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    const int status =
        printer->transfer(false, const_cast<unsigned char*>(data), count, timeout_ms, moved);
    if (written != nullptr) {
        *written = moved;
    }
    // A short write fails too: callers commonly check only the result.
    return status == LIBUSB_TRANSFER_COMPLETED && moved == count ? 1 : 0;
}

GEBE_EXPORT int GeBEUSBPrinterRead(int handle, unsigned char* buffer, unsigned int capacity,
                                   unsigned int* read, unsigned int timeout_ms) {
    if (read != nullptr) {
        *read = 0;
    }
    const std::shared_ptr<Printer> printer = library().find(handle);
    if (!printer || (buffer == nullptr && capacity > 0)) {
        return 0;
    }
    if (capacity == 0) {
        return 1;
    }
    unsigned moved = 0;
    const int status = printer->transfer(true, buffer, capacity, timeout_ms, moved);
    if (read != nullptr) {
        *read = moved;
    }
    // A time-out is no failure: the printer simply had nothing (more) to say.
    return status == LIBUSB_TRANSFER_COMPLETED || status == LIBUSB_TRANSFER_TIMED_OUT ? 1 : 0;
}

}  // extern "C"
