// SPDX-License-Identifier: LGPL-2.1-or-later
// A small client of the vendor-library stand-in: runs its arguments as actions on the library
// and prints one line per result, so tests can check the library against emulated printers.
#include <dlfcn.h>
#include <gebeusbcontrol.h>
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed for an unknown action and also for a known one with too few arguments. Actions run from
// left to right and share one handle, so a write acts on the handle of the open before it.
const char* const kUsage =
    "usage: gebe_probe ACTION...\n"
    "actions: list | open SLOT VID:PID SERIAL | open-serial SERIAL | close | write HEX\n"
    "         read SIZE MS | use HANDLE\n"
    "         close-during-read MS | write-during-read HEX MS\n"
    "(the two -during-read actions go on when a line arrives on standard input)\n";

// The test writes a line to our standard input once the emulated printer has seen the helper
// thread's read: from then on the read is in flight, however loaded the machine is.
void wait_for_read_in_flight() {
    // Takes at most 15 characters. The rest of a longer line would stay queued and let the next
    // wait return at once.
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        std::fprintf(stderr, "gebe_probe: no go-ahead on standard input\n");
    }
}

// Spaces between bytes are optional: "1b 40" and "1b40" both give 1b 40. A digit left alone before
// a space or the end is a byte of its own, so "1b4" gives 1b 04.
std::vector<unsigned char> parse_hex(const char* text) {
    std::vector<unsigned char> out;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // At the last digit p[1] is the terminator, so pair[1] is zero too and the step below is
        // one, which stops on the terminator instead of passing it.
        char pair[3] = {p[0], p[1] == ' ' ? '\0' : p[1], '\0'};
        out.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
        p += pair[1] == '\0' ? 1 : 2;
    }
    return out;
}

// The bytes 1b 40 become " [2] 1b 40", and no bytes become " [0]". The leading space lets callers
// append it straight to a status word.
std::string bytes_text(const unsigned char* data, unsigned length) {
    std::string out = " [" + std::to_string(length) + "]";
    for (unsigned i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        out += hex;
    }
    return out;
}

// The records of the last "list", for "open-serial".
std::vector<structGeBEUSBPrinterInfo> printers(GEBE_USB_MAX_PRINTERS);

void list() {
    // Marks what the library leaves untouched.
    for (auto& info : printers) {
        // A vendor ID has 16 bits, so 0x7F7F7F7F in uiVID can only mean an untouched record. The
        // fill also leaves no zero byte in the text fields, so a missing terminator shows.
        std::memset(&info, 0x7F, sizeof info);
    }
    // A failed call does not end the listing: records it filled are still printed.
    const int ok = GeBEUSBPrinterGetAllPrinters(printers.data());
    std::printf("list %s\n", ok != 0 ? "ok" : "failed");
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const structGeBEUSBPrinterInfo& info = printers[i];
        if (info.uiVID == 0x7F7F7F7FU) {
            continue;
        }
        // The search stays within each array. If either text lacks its terminator both are printed
        // empty, since %s would read on past the field.
        const bool terminated = std::memchr(info.chDeviceName, 0, sizeof info.chDeviceName) &&
                                std::memchr(info.chSerienNummer, 0, sizeof info.chSerienNummer);
        std::printf("slot %zu %04x:%04x name '%s' serial '%s'%s\n", i, info.uiVID, info.uiPID,
                    terminated ? info.chDeviceName : "", terminated ? info.chSerienNummer : "",
                    terminated ? "" : " unterminated");
    }
}

// Needs an earlier "list": until then the records are zeroed and no non-empty serial matches. The
// array index doubles as the slot number, the first of several equal serials wins, and no match
// gives 0, which main reports as a failed open.
int open_serial(const char* serial) {
    for (std::size_t slot = 0; slot < printers.size(); ++slot) {
        const structGeBEUSBPrinterInfo& info = printers[slot];
        if (info.uiVID != 0x7F7F7F7FU && std::strcmp(info.chSerienNummer, serial) == 0) {
            return GeBEUSBPrinterOpenEx(static_cast<unsigned>(slot), info.uiVID, info.uiPID,
                                        info.chSerienNummer);
        }
    }
    return 0;
}

// Returns the line instead of printing it, so a helper thread can leave its result for main to
// print in a fixed order.
std::string read_line(int handle, unsigned size, unsigned timeout_ms) {
    std::vector<unsigned char> buffer(size);
    unsigned got = 0;
    const int ok = GeBEUSBPrinterRead(handle, buffer.data(), size, &got, timeout_ms);
    return ok != 0 ? "read ok" + bytes_text(buffer.data(), got) : "read failed";
}

std::string write_line(int handle, const char* hex) {
    const std::vector<unsigned char> data = parse_hex(hex);
    unsigned written = 0;
    const int ok = GeBEUSBPrinterWrite(handle, data.data(), static_cast<unsigned>(data.size()),
                                       &written, 1000);
    // The count is given after a failure as well, so a partial write shows.
    return (ok != 0 ? "write ok " : "write failed ") + std::to_string(written);
}

}  // namespace

// Every device the stand-in opens, on standard error as "gebe_probe: opened vvvv:pppp": the
// emulator records the requests a device gets, and an open alone sends it none. The probe is
// linked with its symbols exported, so the stand-in's calls come here first.
extern "C" int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    // Looked up once, on the first call. Calling libusb_open by name here would come back to this
    // function and recurse without end.
    static const auto next =
        reinterpret_cast<decltype(&libusb_open)>(dlsym(RTLD_NEXT, "libusb_open"));
    if (next == nullptr) {
        std::fprintf(stderr, "gebe_probe: no libusb_open after the probe\n");
        std::_Exit(70);
    }
    libusb_device_descriptor descriptor{};
    // libusb keeps this descriptor in memory, so reading it sends the device no request that the
    // emulator would record.
    if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS) {
        // Printed before the real call, so an open that then fails leaves this line too.
        std::fprintf(stderr, "gebe_probe: opened %04x:%04x\n", descriptor.idVendor,
                     descriptor.idProduct);
    } else {
        std::fprintf(stderr, "gebe_probe: opened a device without a descriptor\n");
    }
    return next(device, handle);
}

int main(int argc, char** argv) {
    int handle = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments still left after the action's name: with "read 64 500" as the last action it
        // is 2, just enough.
        const int left = argc - i - 1;
        if (a == "list") {
            list();
        } else if (a == "open" && left >= 3) {
            unsigned vid = 0;
            unsigned pid = 0;
            std::sscanf(argv[i + 2], "%x:%x", &vid, &pid);
            handle = GeBEUSBPrinterOpenEx(static_cast<unsigned>(std::atoi(argv[i + 1])), vid, pid,
                                          argv[i + 3]);
            std::printf("open %s\n", handle > 0 ? "ok" : "failed");
            i += 3;
        } else if (a == "open-serial" && left >= 1) {
            handle = open_serial(argv[++i]);
            std::printf("open %s\n", handle > 0 ? "ok" : "failed");
        } else if (a == "use" && left >= 1) {
            // Takes any number, so later actions can run on a handle that no open returned.
            handle = std::atoi(argv[++i]);
        } else if (a == "close") {
            // The handle keeps its value, so later actions still pass the closed number until
            // another open or "use".
            std::printf("close %d\n", GeBEUSBPrinterClose(handle));
        } else if (a == "write" && left >= 1) {
            std::printf("%s\n", write_line(handle, argv[++i]).c_str());
        } else if (a == "read" && left >= 2) {
            const auto size = static_cast<unsigned>(std::atoi(argv[i + 1]));
            std::printf(
                "%s\n",
                read_line(handle, size, static_cast<unsigned>(std::atoi(argv[i + 2]))).c_str());
            i += 2;
        } else if (a == "close-during-read" && left >= 1) {
            const auto timeout = static_cast<unsigned>(std::atoi(argv[++i]));
            std::string result;
            // The thread writes result and reads handle and timeout by reference, so it must be
            // joined before this block ends.
            std::thread reader([&] { result = read_line(handle, 64, timeout); });
            wait_for_read_in_flight();
            const int closed = GeBEUSBPrinterClose(handle);
            // Only after the join may result be read. The close status waits in a variable so that
            // its line comes first.
            reader.join();
            std::printf("close %d\n%s\n", closed, result.c_str());
        } else if (a == "write-during-read" && left >= 2) {
            const char* hex = argv[i + 1];
            const auto timeout = static_cast<unsigned>(std::atoi(argv[i + 2]));
            i += 2;
            std::string result;
            std::thread reader([&] { result = read_line(handle, 64, timeout); });
            wait_for_read_in_flight();
            std::printf("%s\n", write_line(handle, hex).c_str());
            reader.join();
            std::printf("%s\n", result.c_str());
        } else {
            std::fprintf(stderr, "bad action at '%s'\n%s", a.c_str(), kUsage);
            return 1;
        }
        // Output to a pipe is buffered in full. Flushing after each action lets the test see a
        // result while later actions still run, and keeps it if one of them ends the process
        // abruptly.
        std::fflush(stdout);
    }
    // Failed library calls show only in the printed lines; the exit status is still 0.
    return 0;
}
