// SPDX-License-Identifier: LGPL-2.1-or-later
/* A small libusb client that drives an emulated device from its arguments and prints one
 * line per result, so tests can check what a real libusb sees. */
#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Bounds the bulk transfers of write, read and gather, so a silent device ends them with a
// time-out; wait-read passes 0 instead.
#define TIMEOUT_MS 100
#define CONTROL_TIMEOUT_MS 1000
/* The labelers' pipes until an "endpoints" action names others. */
static unsigned char ep_out = 0x02;
static unsigned char ep_in = 0x82;

// Goes to stderr where it is printed, so stdout carries nothing but result lines.
static const char* usage =
    "usage: usb_probe list\n"
    "       usb_probe VID:PID [ACTION...]\n"
    "actions: detach | auto-detach | claim | release | attach | clear-halt EP\n"
    "         write HEX | read SIZE | gather | ctrl-in REQ LEN | ctrl-out REQ HEX | serial\n"
    "         wait-read SIZE (no time-out) | endpoints OUT IN | config\n";

// Some libusb calls return a byte count on success, so any value from 0 up is "ok". A negative
// value is an error code and is printed as its LIBUSB_ERROR name.
static const char* result_name(int rc) {
    return rc >= 0 ? "ok" : libusb_error_name(rc);
}

// Finishes a line that the caller began with the action and its result: the bytes 1d 49 add " [2]
// 1d 49", and no bytes add " [0]".
static void print_bytes(const unsigned char* data, int length) {
    printf(" [%d]", length);
    for (int i = 0; i < length; ++i) {
        printf(" %02x", data[i]);
    }
    printf("\n");
}

/* Parses "1d 49" or "1d49" into buf; returns the length or -1. */
static int parse_hex(const char* text, unsigned char* buf, int room) {
    int length = 0;
    while (*text != '\0') {
        if (*text == ' ') {
            ++text;
            continue;
        }
        unsigned int byte = 0;
        // The room is tested before the parse, so a text with more bytes than buf can hold gives
        // -1 and nothing is written past its end.
        if (length == room || sscanf(text, "%2x", &byte) != 1) {
            return -1;
        }
        buf[length++] = (unsigned char)byte;
        // A byte may have one digit. In "a 1d" the a is followed by a space, so the step is 1 and
        // the next turn skips the space; for 1d the step is 2.
        text += (text[1] != '\0' && text[1] != ' ') ? 2 : 1;
    }
    return length;
}

static int list_devices(libusb_context* ctx) {
    libusb_device** devices = NULL;
    const ssize_t count = libusb_get_device_list(ctx, &devices);
    printf("devices %zd\n", count);
    // A negative count is a libusb error code: it has been printed as it is, and the loop does not
    // run.
    for (ssize_t i = 0; i < count; ++i) {
        struct libusb_device_descriptor d;
        libusb_get_device_descriptor(devices[i], &d);
        printf("device %04x:%04x bus %u address %u\n", d.idVendor, d.idProduct,
               libusb_get_bus_number(devices[i]), libusb_get_device_address(devices[i]));
    }
    // The 1 also drops the list's reference on each device, so the pointers must not be used after
    // this.
    libusb_free_device_list(devices, 1);
    return 0;
}

static void bulk_read(libusb_device_handle* h, int size, unsigned int timeout, int* rc) {
    unsigned char buf[4096];
    int got = 0;
    if (size > (int)sizeof buf) {
        size = (int)sizeof buf;
    }
    *rc = libusb_bulk_transfer(h, ep_in, buf, size, &got, timeout);
    // A transfer that timed out may still have brought some bytes, so the bytes are printed
    // whatever the result. The caller gets rc back because gather decides by it whether to read
    // on.
    printf("read %s", result_name(*rc));
    print_bytes(buf, got);
}

static void serial(libusb_device_handle* h) {
    struct libusb_device_descriptor d;
    unsigned char text[256];
    libusb_get_device_descriptor(libusb_get_device(h), &d);
    const int rc = libusb_get_string_descriptor_ascii(h, d.iSerialNumber, text, sizeof text);
    // text is filled on success alone; after an error it must not be printed, so the line ends in
    // an empty string.
    printf("serial %s %s\n", result_name(rc), rc >= 0 ? (const char*)text : "");
}

static int control(libusb_device_handle* h, int in, const char* req, const char* arg) {
    unsigned char buf[256];
    // arg is a byte count for ctrl-in and the hex payload for ctrl-out. The range check below
    // covers both: the -1 of parse_hex() and a count above 256 are refused before anything is
    // sent.
    const int length = in ? atoi(arg) : parse_hex(arg, buf, (int)sizeof buf);
    if (length < 0 || length > (int)sizeof buf) {
        return -1;
    }
    // The two values differ in the top bit alone, which in USB gives the direction: set, the
    // device sends.
    const uint8_t type = in ? 0xC1 : 0x41;
    const int rc = libusb_control_transfer(h, type, (uint8_t)strtol(req, NULL, 0), 0, 0, buf,
                                           (uint16_t)length, CONTROL_TIMEOUT_MS);
    printf("ctrl-%s %s", in ? "in" : "out", result_name(rc));
    // For ctrl-in, rc is the number of bytes received. After an error, and for ctrl-out, the line
    // ends in " [0]".
    print_bytes(buf, in && rc > 0 ? rc : 0);
    return 0;
}

/* One line per interface of the active configuration: number, class, endpoint addresses and
 * transfer types (2 is bulk). */
static void config(libusb_device_handle* h) {
    struct libusb_config_descriptor* c = NULL;
    const int rc = libusb_get_active_config_descriptor(libusb_get_device(h), &c);
    if (rc != 0) {
        printf("config %s\n", result_name(rc));
        return;
    }
    for (int i = 0; i < c->bNumInterfaces; ++i) {
        const struct libusb_interface_descriptor* s = &c->interface[i].altsetting[0];
        printf("interface %u class %u", s->bInterfaceNumber, s->bInterfaceClass);
        for (int e = 0; e < s->bNumEndpoints; ++e) {
            printf(" ep %02x/%u", s->endpoint[e].bEndpointAddress,
                   s->endpoint[e].bmAttributes & 3U);
        }
        printf("\n");
    }
    libusb_free_config_descriptor(c);
}

/* Runs argv[i] (with its arguments); returns how many arguments it used, or 0 if unknown. */
static int act(libusb_device_handle* h, int argc, char** argv, int i) {
    const char* a = argv[i];
    // next and after are NULL past the end of argv. An action that needs them tests them in its
    // condition, so with too few arguments it reaches the final else and counts as unknown.
    const char* next = i + 1 < argc ? argv[i + 1] : NULL;
    const char* after = i + 2 < argc ? argv[i + 2] : NULL;
    int rc = 0;
    if (strcmp(a, "detach") == 0) {
        printf("driver-active %d\n", libusb_kernel_driver_active(h, 0));
        printf("detach %s\n", result_name(libusb_detach_kernel_driver(h, 0)));
    } else if (strcmp(a, "auto-detach") == 0) {
        printf("auto-detach %s\n", result_name(libusb_set_auto_detach_kernel_driver(h, 1)));
    } else if (strcmp(a, "claim") == 0) {
        printf("claim %s\n", result_name(libusb_claim_interface(h, 0)));
    } else if (strcmp(a, "release") == 0) {
        printf("release %s\n", result_name(libusb_release_interface(h, 0)));
    } else if (strcmp(a, "attach") == 0) {
        printf("attach %s\n", result_name(libusb_attach_kernel_driver(h, 0)));
    } else if (strcmp(a, "clear-halt") == 0 && next) {
        rc = libusb_clear_halt(h, (unsigned char)strtol(next, NULL, 0));
        printf("clear-halt %s\n", result_name(rc));
        return 2;
    } else if (strcmp(a, "write") == 0 && next) {
        unsigned char buf[4096];
        int sent = 0;
        const int length = parse_hex(next, buf, (int)sizeof buf);
        if (length < 0) {
            return 0;
        }
        rc = libusb_bulk_transfer(h, ep_out, buf, length, &sent, TIMEOUT_MS);
        printf("write %s %d\n", result_name(rc), sent);
        return 2;
    } else if (strcmp(a, "read") == 0 && next) {
        bulk_read(h, atoi(next), TIMEOUT_MS, &rc);
        return 2;
    } else if (strcmp(a, "wait-read") == 0 && next) {
        printf("waiting\n");
        // Output to a pipe is buffered, so without the flush a test could not see "waiting" before
        // the read blocks; the time-out of 0 means no limit.
        fflush(stdout);
        bulk_read(h, atoi(next), 0, &rc);
        return 2;
    } else if (strcmp(a, "gather") == 0) {
        // Reads until a transfer fails, usually by the time-out once the device has no more to
        // send. That last failure is printed too, as the closing line.
        do {
            bulk_read(h, 64, TIMEOUT_MS, &rc);
        } while (rc == 0);
    } else if ((strcmp(a, "ctrl-in") == 0 || strcmp(a, "ctrl-out") == 0) && next && after) {
        // Character 5 is the i of "ctrl-in" or the o of "ctrl-out".
        return control(h, a[5] == 'i', next, after) == 0 ? 3 : 0;
    } else if (strcmp(a, "serial") == 0) {
        serial(h);
    } else if (strcmp(a, "config") == 0) {
        config(h);
    } else if (strcmp(a, "endpoints") == 0 && next && after) {
        ep_out = (unsigned char)strtol(next, NULL, 0);
        ep_in = (unsigned char)strtol(after, NULL, 0);
        return 3;
    } else {
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    libusb_context* ctx = NULL;
    unsigned int vid = 0, pid = 0;
    if (argc < 2) {
        fputs(usage, stderr);
        return 1;
    }
    if (libusb_init(&ctx) != 0) {
        fprintf(stderr, "libusb_init failed\n");
        return 1;
    }
    int status = 0;
    if (strcmp(argv[1], "list") == 0) {
        status = list_devices(ctx);
    } else if (sscanf(argv[1], "%x:%x", &vid, &pid) != 2) {
        fputs(usage, stderr);
        status = 1;
    } else {
        libusb_device_handle* h =
            libusb_open_device_with_vid_pid(ctx, (uint16_t)vid, (uint16_t)pid);
        // libusb returns NULL as well when the device is there but cannot be opened.
        if (h == NULL) {
            printf("not found\n");
            status = 2;
        } else {
            printf("opened\n");
            // A failed transfer does not change the exit status: its result is in the printed line
            // and the next action still runs. An action that act() cannot use sets the status to 1
            // and ends the loop.
            for (int i = 2; i < argc && status == 0;) {
                const int used = act(h, argc, argv, i);
                if (used == 0) {
                    fprintf(stderr, "bad action at '%s'\n%s", argv[i], usage);
                    status = 1;
                }
                i += used;
            }
            libusb_close(h);
        }
    }
    libusb_exit(ctx);
    return status;
}
