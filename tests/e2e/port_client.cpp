// SPDX-License-Identifier: LGPL-2.1-or-later
// A small client of the port layer, driven by its arguments, so the end-to-end tests can
// exercise aps_* calls against emulated devices:
//   port_client VID PID [STEP...]
// Steps: wt=MS, rt=MS (time-outs), write=HEX (bytes without spaces), read=N, readnew=N,
// flush, control=TYPE,REQUEST,VALUE,INDEX,LENGTH (hex), close. Each prints one result line.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "prn_aps.h"

namespace {

// Runs one scripted session with a USB device and prints what each port call returned, so that a
// test can compare plain text. The arguments are handled strictly in order: the library is
// initialised, the device opened, the steps run on that one handle, and the library shut down
// last. The handle is passed to the steps by reference because a close step has to clear it for
// the code that follows. Hex text from a step becomes bytes here, and received bytes go back out
// as hex.
std::vector<guint8> parse_hex(const std::string& text) {
    std::vector<guint8> bytes;
    // Needs a full pair of digits, so a trailing odd one is dropped: "1d5" gives the single byte
    // 1d. Empty text gives no bytes, which is how "write=" asks for a write of length 0.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<guint8>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

void print_bytes(const guint8* bytes, gint32 count) {
    for (gint32 i = 0; i < count; ++i) {
        std::printf(" %02x", bytes[i]);
    }
}

gint32 control(aps_handle_usb_t port, const std::string& args) {
    g_auto(GStrv) fields = g_strsplit(args.c_str(), ",", 5);
    if (g_strv_length(fields) != 5) {
        return APS_NOT_IMPLEMENTED;
    }
    auto field = [&](int i) { return static_cast<guint32>(std::strtoul(fields[i], nullptr, 16)); };
    // The 0xEE fill shows which bytes the device left untouched: one byte 42 received for a length
    // of 4 prints as 42 ee ee ee, since the requested length is printed, not the received one.
    std::vector<guint8> data(field(4) + 1, 0xEE);
    const aps_usb_ctrltransfer_t request{static_cast<guint8>(field(0)),
                                         static_cast<guint8>(field(1)),
                                         field(2),
                                         field(3),
                                         field(4),
                                         field(4) != 0 ? data.data() : nullptr};
    const gint32 status = aps_usb_control(port, request);
    std::printf("control %d data", status);
    print_bytes(data.data(), static_cast<gint32>(field(4)));
    std::printf("\n");
    return status;
}

void run_step(aps_handle_usb_t& port, const std::string& step) {
    const std::size_t eq = step.find('=');
    const std::string name = step.substr(0, eq);
    // The npos check matters: npos + 1 wraps to 0, so a step without '=' would otherwise get its
    // own name as the argument.
    const std::string arg = eq == std::string::npos ? "" : step.substr(eq + 1);
    if (name == "wt") {
        std::printf("wt %d\n", aps_set_write_timeout(port, std::atoi(arg.c_str())));
    } else if (name == "rt") {
        std::printf("rt %d\n", aps_set_read_timeout(port, std::atoi(arg.c_str())));
    } else if (name == "write") {
        const std::vector<guint8> bytes = parse_hex(arg);
        std::printf("write %d\n", aps_write(port, bytes.data(), static_cast<gint32>(bytes.size())));
    } else if (name == "read" || name == "readnew") {
        const gint32 size = std::atoi(arg.c_str());
        // Eight zero bytes follow the size given to the port and are printed too, so a read that
        // ran past its limit would show up in the output.
        std::vector<guint8> buffer(static_cast<std::size_t>(size) + 8, 0);
        const bool gathering = name == "readnew";
        const gint32 status = gathering ? aps_read_new(port, buffer.data(), size)
                                        : aps_read(port, buffer.data(), size);
        const gint32 count = gathering ? aps_get_readed_new() : size;
        std::printf("%s %d count %d data", name.c_str(), status, gathering ? count : -1);
        print_bytes(buffer.data(), static_cast<gint32>(buffer.size()));
        std::printf("\n");
    } else if (name == "flush") {
        std::printf("flush %d\n", aps_flush(port));
    } else if (name == "control") {
        (void)control(port, arg);
    } else if (name == "close") {
        std::printf("close %d\n", aps_close(port));
        // Cleared even when the close reports an error, so that main does not close the same
        // handle again.
        port = nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VID PID [STEP...]\n", argv[0]);
        return 2;
    }
    aps_libusb_init();
    GError* error = nullptr;
    aps_handle_usb_t port = aps_open(static_cast<gint32>(std::strtol(argv[1], nullptr, 0)),
                                     static_cast<gint32>(std::strtol(argv[2], nullptr, 0)), &error);
    if (port == nullptr) {
        if (error != nullptr) {
            std::printf("open null domain %u code %d message %s\n", error->domain, error->code,
                        error->message);
        } else {
            std::printf("open null no error\n");
        }
        g_clear_error(&error);
    } else {
        std::printf("open ok\n");
        for (int i = 3; i < argc; ++i) {
            run_step(port, argv[i]);
        }
        if (port != nullptr) {
            (void)aps_close(port);
        }
    }
    aps_libusb_exit();
    // A failed open or step still ends with 0, because results are reported in the text; 2 is kept
    // for a bad command line.
    return 0;
}
