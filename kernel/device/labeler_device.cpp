// SPDX-License-Identifier: LGPL-2.1-or-later
// labeler-device: plays one labeler on gadgetfs (dummy_hcd), so the host side runs the kernel's
// own usbcore, usbfs and usblp. Writes what it received, one line each after a time stamp, to
// the record file (lines of "#" are notes):
//   out XX ..              one bulk OUT packet
//   in XX ..               one bulk IN piece, once the controller took it: dummy_hcd, like a
//                          real device's FIFO, takes one short piece at once, the next ones
//                          as the host reads
//   ctrl TT RR VVVV IIII LLLL [-> XX ..]   a vendor or class request (and the data answered)
//   unplug                 the device leaves the bus here
//   mark                   a SIGUSR1 came: what follows happened after the sender's mark
//   std TT RR VVVV IIII LLLL   after a mark, a standard request too (the kernel's own at
//                          enumeration come before it; not on FunctionFS, where the kernel
//                          answers them)
//
// usage: labeler-device aps|prt|gebe --record FILE [--firmware X] [--class N] [--serial TEXT]
//                       [--stale N] [--busy N] [--unplug-on N] [--unplug-after-piece N]
//                       [--udc NAME]
// --udc NAME plays the device through configfs and FunctionFS on that UDC (dummy_udc.1: the
// second controller) instead of gadgetfs, which serves only one device.
#include <linux/usb/functionfs.h>
#include <linux/usb/gadgetfs.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "functionfs.h"
#include "gadgetfs.h"
#include "profiles.h"

namespace kbed {
namespace {

constexpr const char* kGadgetDir = "/dev/gadget";
constexpr std::size_t kPacket = 64;
// Long enough for the host to have its read pending when the device leaves.
constexpr auto kUnplugDelay = std::chrono::milliseconds(50);

struct Options {
    Settings settings;
    std::string record_path;
    std::string udc;  // empty: gadgetfs
    int stale_packets = 0;
    int unplug_on = 0;           // leave on the n-th OUT packet, answering nothing
    int unplug_after_piece = 0;  // answer the n-th OUT packet's first piece, then leave
};

int number(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 0));
}

Options parse(int argc, char** argv) {
    if (argc < 2) {
        throw std::runtime_error("usage: labeler-device aps|prt|gebe --record FILE [options]");
    }
    Options o;
    o.settings.profile = argv[1];
    if (o.settings.profile != "aps" && o.settings.profile != "prt" &&
        o.settings.profile != "gebe") {
        throw std::runtime_error("unknown device " + o.settings.profile);
    }
    o.settings.firmware = o.settings.profile == "aps" ? "1.36" : "1.0.17";
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--record") {
            o.record_path = value;
        } else if (name == "--firmware") {
            o.settings.firmware = value;
        } else if (name == "--class") {
            o.settings.interface_class = static_cast<std::uint8_t>(number(value));
        } else if (name == "--serial") {
            o.settings.serial = value;
        } else if (name == "--udc") {
            o.udc = value;
        } else if (name == "--busy") {
            o.settings.busy_polls = number(value);
        } else if (name == "--stale") {
            o.stale_packets = number(value);
        } else if (name == "--unplug-on") {
            o.unplug_on = number(value);
        } else if (name == "--unplug-after-piece") {
            o.unplug_after_piece = number(value);
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    if (o.record_path.empty()) {
        throw std::runtime_error("--record FILE is required");
    }
    return o;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char field[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(field, sizeof field, "%s%02x", out.empty() ? "" : " ", b);
        out += field;
    }
    return out;
}

class Record {
  public:
    explicit Record(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
        if (file_ == nullptr) {
            throw std::runtime_error("open " + path + ": " + std::strerror(errno));
        }
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { std::fclose(file_); }

    // Each line starts with the time since the device started, in seconds.
    void line(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
        std::fprintf(file_, "%9.6f %s\n", since.count(), text.c_str());
        std::fflush(file_);
    }

  private:
    std::FILE* file_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct Outgoing {
    Piece piece;
    bool then_unplug = false;
};

// Everything the three threads share.
class Device {
  public:
    Device(const Options& options, Record& record)
        : options_(options), record_(record), profile_(options.settings) {}

    // Serves the host until the process is ended; a failure ends the process at once, as the
    // I/O threads still use this object.
    [[noreturn]] void run();

  private:
    void queue_stale_packets();
    void serve_gadgetfs();
    void serve_functionfs();
    void handle_setup(int ep0, const usb_ctrlrequest& setup);
    void handle_vendor_request(int ep0, const usb_ctrlrequest& setup);
    void start_io(Fd ep_out, Fd ep_in);
    void receive_loop();
    void send_loop();
    void start_marks();
    void queue(std::vector<Piece> pieces, bool unplug_after_first);
    [[noreturn]] void unplug();

    const Options& options_;
    Record& record_;
    std::atomic<bool> marked_ = false;
    std::mutex profile_mutex_;
    Profile profile_;
    Fd ep_out_, ep_in_;
    bool started_ = false;
    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<Outgoing> queue_;
};

void Device::run() {
    try {
        start_marks();
        if (options_.udc.empty()) {
            serve_gadgetfs();
        } else {
            serve_functionfs();
        }
    } catch (const std::exception& error) {
        record_.line(std::string("# ") + error.what());
        std::fprintf(stderr, "labeler-device: %s\n", error.what());
    }
    std::_Exit(1);
}

void Device::queue_stale_packets() {
    for (int i = 1; i <= options_.stale_packets; ++i) {
        char text[24];
        std::snprintf(text, sizeof text, "STALE-%04d", i);
        queue({{Bytes(text, text + std::strlen(text)), 0}}, false);
    }
}

void Device::serve_gadgetfs() {
    const Fd ep0 = plug_in(kGadgetDir, profile_.identity());
    queue_stale_packets();
    usb_gadgetfs_event events[5];
    for (;;) {
        const ssize_t got = read(ep0.get(), events, sizeof events);
        if (got < 0) {
            if (errno == EINTR || errno == EIDRM) {
                continue;
            }
            throw std::runtime_error(std::string("read ep0: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            if (events[i].type == GADGETFS_SETUP) {
                handle_setup(ep0.get(), events[i].u.setup);
            }
        }
    }
}

void Device::handle_setup(int ep0, const usb_ctrlrequest& setup) {
    const std::uint8_t kind = setup.bRequestType & USB_TYPE_MASK;
    if (kind == USB_TYPE_STANDARD && marked_) {
        char line[40];
        std::snprintf(line, sizeof line, "std %02x %02x %04x %04x %04x", setup.bRequestType,
                      setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
        record_.line(line);
    }
    if (kind != USB_TYPE_STANDARD) {
        handle_vendor_request(ep0, setup);
    } else if (setup.bRequest == USB_REQ_GET_DESCRIPTOR && (setup.wValue >> 8U) == USB_DT_STRING) {
        answer_in(ep0, setup,
                  string_descriptor(profile_.identity(), static_cast<std::uint8_t>(setup.wValue)));
    } else if (setup.bRequest == USB_REQ_SET_CONFIGURATION) {
        if (setup.wValue == 1 && !started_) {
            const Identity& identity = profile_.identity();
            start_io(open_bulk_endpoint(kGadgetDir, identity.endpoint_out),
                     open_bulk_endpoint(kGadgetDir, identity.endpoint_in));
        }
        answer_out(ep0, true);
    } else if (setup.bRequest == USB_REQ_SET_INTERFACE) {
        answer_out(ep0, true);
    } else if ((setup.bRequestType & USB_DIR_IN) != 0) {
        answer_in(ep0, setup, std::nullopt);
    } else {
        answer_out(ep0, false);
    }
}

void Device::handle_vendor_request(int ep0, const usb_ctrlrequest& setup) {
    char head[40];
    std::snprintf(head, sizeof head, "ctrl %02x %02x %04x %04x %04x", setup.bRequestType,
                  setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
    const std::lock_guard<std::mutex> lock(profile_mutex_);
    if ((setup.bRequestType & USB_DIR_IN) != 0) {
        const auto answer = profile_.on_control_in(setup.bRequestType, setup.bRequest);
        record_.line(std::string(head) + (answer ? " -> " + hex(*answer) : " -> stall"));
        answer_in(ep0, setup, answer);
    } else if (setup.wLength != 0) {
        // gadgetfs has already read the data stage; it cannot be stalled any more.
        Bytes data(setup.wLength);
        const ssize_t got = read(ep0, data.data(), data.size());
        data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        record_.line(std::string(head) + " <- " + hex(data));
    } else {
        const bool accepted = profile_.on_control_out(setup.bRequestType, setup.bRequest);
        record_.line(std::string(head) + (accepted ? "" : " -> stall"));
        answer_out(ep0, accepted);
    }
}

// The harness marks the record before the host runs something, to tell the requests of that
// run from the ones before it (usblp's at bind). The signal is blocked here, before any other
// thread starts, so only the thread that waits for it takes it.
void Device::start_marks() {
    sigset_t marks;
    sigemptyset(&marks);
    sigaddset(&marks, SIGUSR1);
    if (pthread_sigmask(SIG_BLOCK, &marks, nullptr) != 0) {
        throw std::runtime_error("cannot block SIGUSR1");
    }
    std::thread([this, marks] {
        for (;;) {
            int caught = 0;
            if (sigwait(&marks, &caught) == 0) {
                marked_ = true;
                record_.line("mark");
            }
        }
    }).detach();
}

// The kernel's composite driver answers the standard requests; vendor and class requests to
// the interface come here.
void Device::serve_functionfs() {
    const FunctionFsGadget gadget(options_.udc, profile_.identity());
    gadget.plug_in();
    queue_stale_packets();
    usb_functionfs_event events[5];
    for (;;) {
        const ssize_t got = read(gadget.ep0(), events, sizeof events);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("read FunctionFS ep0: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            if (events[i].type == FUNCTIONFS_SETUP) {
                handle_vendor_request(gadget.ep0(), events[i].u.setup);
            } else if (events[i].type == FUNCTIONFS_ENABLE && !started_) {
                const Identity& identity = profile_.identity();
                start_io(gadget.open_endpoint(kFfsEndpointOut, identity.endpoint_out),
                         gadget.open_endpoint(kFfsEndpointIn, identity.endpoint_in));
            }
        }
    }
}

void Device::start_io(Fd ep_out, Fd ep_in) {
    started_ = true;
    ep_out_ = std::move(ep_out);
    ep_in_ = std::move(ep_in);
    std::thread([this] { receive_loop(); }).detach();
    std::thread([this] { send_loop(); }).detach();
}

void Device::receive_loop() {
    int packets = 0;
    std::uint8_t buffer[kPacket];
    for (;;) {
        const ssize_t got = read(ep_out_.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            record_.line(std::string("# bulk out ended: ") + std::strerror(errno));
            return;
        }
        const Bytes packet(buffer, buffer + got);
        record_.line("out " + hex(packet));
        ++packets;
        if (packets == options_.unplug_on) {
            std::this_thread::sleep_for(kUnplugDelay);
            unplug();
        }
        std::vector<Piece> answer;
        {
            const std::lock_guard<std::mutex> lock(profile_mutex_);
            answer = profile_.on_packet(packet);
        }
        queue(std::move(answer), packets == options_.unplug_after_piece);
    }
}

void Device::queue(std::vector<Piece> pieces, bool unplug_after_first) {
    const std::lock_guard<std::mutex> lock(queue_mutex_);
    for (Piece& piece : pieces) {
        queue_.push_back({std::move(piece), unplug_after_first});
        if (unplug_after_first) {
            break;
        }
    }
    queue_ready_.notify_one();
}

void Device::send_loop() {
    for (;;) {
        Outgoing next;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_ready_.wait(lock, [this] { return !queue_.empty(); });
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(next.piece.delay_ms));
        const Bytes& bytes = next.piece.bytes;
        record_.line("# queued " + std::to_string(bytes.size()) + " bytes on bulk IN");
        // One write is one transfer: it ends when the host has taken every byte of it.
        if (write(ep_in_.get(), bytes.data(), bytes.size()) < 0) {
            record_.line("# bulk in ended: " + std::string(std::strerror(errno)));
            return;
        }
        record_.line("in " + hex(bytes));
        if (next.then_unplug) {
            std::this_thread::sleep_for(kUnplugDelay);
            unplug();
        }
    }
}

// Closing ep0 by ending the process takes the device off the bus, like a pulled cable.
void Device::unplug() {
    record_.line("unplug");
    std::_Exit(0);
}

}  // namespace
}  // namespace kbed

int main(int argc, char** argv) {
    try {
        const kbed::Options options = kbed::parse(argc, argv);
        kbed::Record record(options.record_path);
        kbed::Device device(options, record);
        device.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "labeler-device: %s\n", error.what());
    }
    return 1;
}
