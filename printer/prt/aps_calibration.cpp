// SPDX-License-Identifier: LGPL-2.1-or-later
#include "aps_calibration.h"

#include <cstdio>
#include <cstring>

#include "firmware_gates.h"
#include "hex_exchange.h"
#include "qmr_error.h"

namespace prt {
namespace {

constexpr guint8 kBusyBit = 0x10;
constexpr guint8 kStatusUnknown = 15;
constexpr gulong kPollPauseUs = 200'000;
constexpr int kEntrySize = 64;
constexpr double kMillimetresPerCount = 0.125;

// The answer character every one-character read fills. It starts as none of the answers that
// mean consent, so an operator who ends the input early is never taken as saying yes.
char answer_char = '\0';

void read_answer_char() {
    const int got = std::getchar();
    if (got != EOF) {
        answer_char = static_cast<char>(got);
    }
}

// Sends `command` (a hex command text) and returns the answer's byte `index`, or -1 when no
// answer came.
int exchange_byte(aps_handle_usb_t port, const char* command, std::size_t index) {
    g_autofree guint8* answer = write_data(port, command, TRUE);
    return answer != nullptr ? answer[index] : -1;
}

int take_reading(aps_handle_usb_t port, const char* command) {
    const int reading = exchange_byte(port, command, 0);
    if (reading >= 0) {
        g_print("\tThreshold readed: %d\n", reading);
    }
    return reading;
}

gint32 ask_threshold(gint32 proposal) {
    g_print("\tThe new threshold value will be '%d'. Press <Enter> to confirm or any other value: ",
            proposal);
    char line[kEntrySize] = {};
    if (std::fgets(line, kEntrySize, stdin) == nullptr) {
        return proposal;
    }
    return threshold_entry(line, proposal);
}

// Revision 37: a second reading on a label, the operator's threshold, stored and checked.
// Returns false when the mechanism stopped answering.
bool set_threshold(aps_handle_usb_t port, guint8 thr1) {
    g_print("\tPress <Enter> key when the sensor is on label..");
    read_answer_char();
    const int thr2 = take_reading(port, "1d 59 40");
    if (thr2 < 0) {
        return false;
    }
    const gint32 value = ask_threshold(threshold_proposal(thr1, static_cast<guint8>(thr2)));
    g_print("\tSetting new threshold to %d...\n", value);
    g_autofree gchar* store = g_strdup_printf("1d 59 %02x", value);
    const int held = exchange_byte(port, store, 1);
    if (held < 0) {
        return false;
    }
    if (held == value) {
        g_print("\tNew threshold value %d set OK.\n", held);
    } else {
        g_print("\tFailed to store threshold value %d. Current value is %d.\n", value, held);
    }
    return true;
}

void wait_while_busy(aps_handle_usb_t port) {
    do {
        g_usleep(kPollPauseUs);
    } while ((get_port_status(port, nullptr) & kBusyBit) != 0);
}

void calibrate_label(aps_handle_usb_t port) {
    g_print("\n\tDo you want initiate a label calibration procedure (Y/n)? ");
    read_answer_char();
    if (answer_char != 'Y' && answer_char != 'y' && answer_char != '\n') {
        return;
    }
    g_print("\tWaiting calibration...\n");
    g_free(write_data(port, "1d 45", FALSE));
    wait_while_busy(port);
    g_autofree guint8* result = write_data(port, nullptr, TRUE);
    if (result != nullptr) {
        g_print("%s", label_result_line(result).c_str());
    }
}

}  // namespace

gint32 threshold_proposal(guint8 thr1, guint8 thr2) {
    return (static_cast<gint32>(thr1) + static_cast<gint32>(thr2)) >> 1;
}

gint32 threshold_entry(const char* line, gint32 proposal) {
    const std::size_t length = std::strcspn(line, "\n");
    if (length == 0) {
        return proposal;
    }
    // Only what comes before the line feed counts: blanks after it must not be skipped into
    // whatever the buffer holds next.
    const std::string entry(line, length);
    const gint64 value = g_ascii_strtoll(entry.c_str(), nullptr, 10);
    return static_cast<gint32>(static_cast<guint32>(static_cast<guint64>(value)));
}

std::string label_result_line(const guint8* answer) {
    const double gap = answer[0] * kMillimetresPerCount;
    const double length = (answer[1] + 256 * answer[2]) * kMillimetresPerCount;
    if (gap == 0 && length == 0) {
        return "\tCalibration failed!\n";
    }
    g_autofree gchar* line =
        g_strdup_printf("\tDetected label: Len:%.2lfmm. - Gap:%.2lfmm.\n", length, gap);
    return line;
}

guint8 get_port_status(aps_handle_usb_t port, GError** error) {
    // A request that succeeds without a byte leaves 0: not busy.
    guint8 status = 0;
    const aps_usb_ctrltransfer_t request{0xC1, 1, 0, 0, 1, &status};
    if (test_aps_ret(aps_usb_control(port, request), "APS_GET_HRS_STATUS(usb control)")) {
        return status;
    }
    g_set_error(error, ERROR_DOMAIN_PRINTER, PRNE_ERROR, "APS_GET_HRS_STATUS failed!");
    return kStatusUnknown;
}

void go_calibrate(aps_handle_usb_t port, gint32 rev) {
    g_print("\tPress <Enter> key when the sensor is on base media...");
    read_answer_char();
    const int thr1 =
        take_reading(port, rev == kCalibrationTwoReadingRevision ? "1d 59 40" : "1d 59");
    if (thr1 < 0) {
        return;
    }
    if (rev == kCalibrationTwoReadingRevision && !set_threshold(port, static_cast<guint8>(thr1))) {
        return;
    }
    calibrate_label(port);
}

}  // namespace prt
