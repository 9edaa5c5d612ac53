// SPDX-License-Identifier: LGPL-2.1-or-later
/* The reference client: the least a C program on libusb's synchronous API has to do to make
 * the USB transfers of one qmr-labeler run. Run against the same emulated labeler as the tool,
 * its time is what the emulated bus and process start-up cost on their own; whatever the tool
 * takes beyond it is the tool's.
 *
 *   qmr-bench-reference VID:PID STEP...
 *   flush               reads of a whole 64-byte packet, 100 ms each, until one brings
 *                       nothing
 *   write HEX           one bulk OUT transfer (HEX like 1d4941), 2 s time-out
 *   gather              100 ms reads into a 64-byte answer: at least two, then on while data
 *                       keeps coming, never past a full buffer
 *   gather-none         the same reads, where no answer is due (for the protocol's minimum)
 *   control-out TYPE REQ   a control request without data (TYPE, REQ in hex), 2 s time-out
 *   sleep MS
 *   poll MS             pause MS, read the status byte (vendor control IN c1 01); again while
 *                       its busy bit 0x10 is set
 *
 * The read rules are the tool's, so both make the same transfers; the benchmark checks that
 * on the device's record. */
#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
    kInterface = 0,
    kEndpointOut = 0x02,
    kEndpointIn = 0x82,
    kSilenceMs = 100,
    kWriteTimeoutMs = 2000,
    kAnswerSize = 64,
    kBusyBit = 0x10,
};

static void pause_ms(long ms) {
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

/* A read with less room than the packet the device sends would end in an overflow and lose
 * the rest of it, so each read offers a whole packet; an overflow still means input. */
static void flush(libusb_device_handle* handle) {
    unsigned char scratch[kAnswerSize];
    int rc = 0;
    int got = 0;
    do {
        got = 0;
        rc = libusb_bulk_transfer(handle, kEndpointIn, scratch, kAnswerSize, &got, kSilenceMs);
    } while ((rc == 0 && got > 0) || rc == LIBUSB_ERROR_OVERFLOW);
}

static void gather(libusb_device_handle* handle) {
    unsigned char answer[kAnswerSize];
    int stored = 0;
    int reads = 0;
    while (stored < kAnswerSize) {
        int got = 0;
        const int rc = libusb_bulk_transfer(handle, kEndpointIn, answer + stored,
                                            kAnswerSize - stored, &got, kSilenceMs);
        stored += got;
        ++reads;
        if (reads >= 2 && (got == 0 || rc != 0)) {
            break;
        }
    }
}

static int write_hex(libusb_device_handle* handle, const char* hex) {
    unsigned char bytes[256];
    int length = 0;
    for (const char* p = hex; p[0] != '\0' && p[1] != '\0' && length < (int)sizeof bytes; p += 2) {
        const char pair[3] = {p[0], p[1], '\0'};
        bytes[length++] = (unsigned char)strtoul(pair, NULL, 16);
    }
    int sent = 0;
    return libusb_bulk_transfer(handle, kEndpointOut, bytes, length, &sent, kWriteTimeoutMs);
}

static void poll_busy(libusb_device_handle* handle, long pause) {
    unsigned char status = 0;
    do {
        pause_ms(pause);
        status = 0;
        if (libusb_control_transfer(handle, 0xC1, 1, 0, 0, &status, 1, kWriteTimeoutMs) < 0) {
            return;
        }
    } while ((status & kBusyBit) != 0);
}

static int run_steps(libusb_device_handle* handle, int count, char** steps) {
    for (int i = 0; i < count; ++i) {
        const char* step = steps[i];
        const int has1 = i + 1 < count;
        const int has2 = i + 2 < count;
        if (strcmp(step, "flush") == 0) {
            flush(handle);
        } else if (strcmp(step, "gather") == 0 || strcmp(step, "gather-none") == 0) {
            gather(handle);
        } else if (strcmp(step, "write") == 0 && has1) {
            if (write_hex(handle, steps[++i]) != 0) {
                fprintf(stderr, "write %s failed\n", steps[i]);
            }
        } else if (strcmp(step, "control-out") == 0 && has2) {
            const uint8_t type = (uint8_t)strtoul(steps[i + 1], NULL, 16);
            const uint8_t request = (uint8_t)strtoul(steps[i + 2], NULL, 16);
            (void)libusb_control_transfer(handle, type, request, 0, 0, NULL, 0, kWriteTimeoutMs);
            i += 2;
        } else if (strcmp(step, "sleep") == 0 && has1) {
            pause_ms(strtol(steps[++i], NULL, 10));
        } else if (strcmp(step, "poll") == 0 && has1) {
            poll_busy(handle, strtol(steps[++i], NULL, 10));
        } else {
            fprintf(stderr, "unknown or incomplete step '%s'\n", step);
            return 2;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    unsigned vendor = 0, product = 0;
    if (argc < 2 || sscanf(argv[1], "%x:%x", &vendor, &product) != 2) {
        fputs("usage: qmr-bench-reference VID:PID STEP...\n", stderr);
        return 2;
    }
    if (libusb_init(NULL) != 0) {
        return 1;
    }
    libusb_device_handle* handle =
        libusb_open_device_with_vid_pid(NULL, (uint16_t)vendor, (uint16_t)product);
    if (handle == NULL) {
        fprintf(stderr, "%04x:%04x not found\n", vendor, product);
        libusb_exit(NULL);
        return 1;
    }
    /* The tool leaves a detached driver detached, so no auto-detach (it would re-attach). */
    if (libusb_kernel_driver_active(handle, kInterface) == 1) {
        (void)libusb_detach_kernel_driver(handle, kInterface);
    }
    int status = 1;
    if (libusb_claim_interface(handle, kInterface) == 0) {
        status = run_steps(handle, argc - 2, argv + 2);
        (void)libusb_release_interface(handle, kInterface);
    }
    libusb_close(handle);
    libusb_exit(NULL);
    return status;
}
