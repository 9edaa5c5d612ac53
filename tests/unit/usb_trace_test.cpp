// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_trace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using prn_aps::format_transfer;
using prn_aps::TracedTransfer;

// Checks the text of USB trace lines and when they are logged. The formatting tests compare the
// returned string directly, without logging. The other tests share a fixture that collects GLib
// log records in records_: a test sets G_MESSAGES_DEBUG first, then calls the trace functions and
// compares what arrived. The fixture puts the variable back afterwards.
const std::vector<guint8> kIdentify{0x1b, 0x49};
const std::vector<guint8> kAnswer{0x31, 0x2e, 0x33, 0x36};
const guint8 kStatus[] = {0x10, 0x00};

struct FormatCase {
    std::string name;
    TracedTransfer transfer;
    std::string line;
};

// Kept alive for the spans and pointers of the cases below.
const aps_usb_ctrltransfer_t kReset{0x41, 0x02, 0, 0, 0, nullptr};
// The data field is a pointer to non-const, so the cast is needed to point it at constant bytes;
// nothing may write through it. Value 0x10001 is expected to print as 0x0001 and index 0xFFFF0002
// as 0x0002.
const aps_usb_ctrltransfer_t kStatusRequest{0xC1,       0x01, 0x10001,
                                            0xFFFF0002, 2,    const_cast<guint8*>(kStatus)};

class FormatTransfer : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTransfer, ShowsDirectionEndpointLengthBytesAndResult) {
    EXPECT_EQ(format_transfer(GetParam().transfer), GetParam().line);
}

// The counts are given as requested then transferred but print the other way round: 64, 4 becomes
// "len 4/64". A null request pointer makes the line a bulk one, and the top bit of the endpoint
// makes it "in". Without data bytes the colon is left out too. A control result is a byte count,
// so 2 prints as ok just like 0.
const FormatCase kFormatTransferCases[] = {
    FormatCase{"BulkOut",
               {0x02, nullptr, 2, 2, kIdentify, LIBUSB_SUCCESS},
               "bulk out ep 0x02 len 2/2: 1b 49 -> ok"},
    // A refused write still shows the bytes it carried.
    FormatCase{"BulkOutTimedOut",
               {0x02, nullptr, 2, 0, kIdentify, LIBUSB_ERROR_TIMEOUT},
               "bulk out ep 0x02 len 0/2: 1b 49 -> LIBUSB_ERROR_TIMEOUT"},
    FormatCase{"BulkInAnswer",
               {0x82, nullptr, 64, 4, kAnswer, LIBUSB_SUCCESS},
               "bulk in ep 0x82 len 4/64: 31 2e 33 36 -> ok"},
    FormatCase{"BulkInSilent",
               {0x82, nullptr, 1, 0, {}, LIBUSB_ERROR_TIMEOUT},
               "bulk in ep 0x82 len 0/1 -> LIBUSB_ERROR_TIMEOUT"},
    FormatCase{"BulkInUnplugged",
               {0x82, nullptr, 64, 0, {}, LIBUSB_ERROR_NO_DEVICE},
               "bulk in ep 0x82 len 0/64 -> LIBUSB_ERROR_NO_DEVICE"},
    FormatCase{"ControlOutWithoutData",
               {0x00, &kReset, 0, 0, {}, 0},
               "control out ep 0x00 type 0x41 req 0x02 value 0x0000 index 0x0000 len 0/0 -> "
               "ok"},
    // Only the low 16 bits of value and index go on the wire.
    FormatCase{"ControlInWideFields",
               {0x80, &kStatusRequest, 2, 2, kStatus, 2},
               "control in ep 0x80 type 0xc1 req 0x01 value 0x0001 index 0x0002 len 2/2: 10 "
               "00 -> ok"},
    FormatCase{"ControlStalled",
               {0x80, &kStatusRequest, 2, 0, {}, LIBUSB_ERROR_PIPE},
               "control in ep 0x80 type 0xc1 req 0x01 value 0x0001 index 0x0002 len 0/2 -> "
               "LIBUSB_ERROR_PIPE"}};

// The name of each case becomes part of the test name, so it must be unique within the table and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FormatTransfer, testing::ValuesIn(kFormatTransferCases),
                         [](const testing::TestParamInfo<FormatCase>& param) {
                             return param.param.name;
                         });

// Sets G_MESSAGES_DEBUG (or removes it for nullopt) and collects the records of the trace
// domain through a handler of its own, which GLib calls whatever G_MESSAGES_DEBUG says: a
// record only arrives when the port itself decided to log.
class TraceRecords : public testing::Test {
  protected:
    // The environment belongs to the whole process, so a value set here would reach later tests if
    // TearDown did not restore it.
    void enable(const std::optional<std::string>& domains) {
        if (domains) {
            g_setenv("G_MESSAGES_DEBUG", domains->c_str(), TRUE);
        } else {
            g_unsetenv("G_MESSAGES_DEBUG");
        }
    }

    void SetUp() override {
        const char* old = g_getenv("G_MESSAGES_DEBUG");
        // saved_ stays empty when the variable was unset, which keeps that apart from a variable
        // set to an empty string.
        if (old != nullptr) {
            saved_ = old;
        }
        // The mask lets every level through, so a record logged at the wrong level is caught
        // rather than missed. GLib keeps the address of records_, which is why the handler has to
        // be removed before the fixture goes away.
        handler_ = g_log_set_handler(prn_aps::kTraceDomain, G_LOG_LEVEL_MASK, collect, &records_);
    }

    void TearDown() override {
        g_log_remove_handler(prn_aps::kTraceDomain, handler_);
        enable(saved_);
    }

    std::vector<std::string> records_;

  private:
    // Static because GLib takes a plain function pointer; the vector comes back through the user
    // data. The prefix on a record of another level makes the comparison with the expected line
    // fail.
    static void collect(const gchar*, GLogLevelFlags level, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(
            (level & G_LOG_LEVEL_DEBUG) != 0 ? message : std::string("not debug: ") + message);
    }

    std::optional<std::string> saved_;
    guint handler_ = 0;
};

struct EnableCase {
    std::optional<std::string> variable;
    bool traced;
};

class TraceSwitch : public TraceRecords, public testing::WithParamInterface<EnableCase> {};

TEST_P(TraceSwitch, LogsOnlyWhenGMessagesDebugNamesTheDomain) {
    // The variable has to be set before the trace calls, since it decides whether they log
    // anything.
    enable(GetParam().variable);
    EXPECT_EQ(prn_aps::trace_enabled(), GetParam().traced);
    prn_aps::trace_transfer({0x02, nullptr, 2, 2, kIdentify, LIBUSB_SUCCESS});
    prn_aps::trace_step("claim interface %d -> %s", 0, "ok");
    if (GetParam().traced) {
        // Comparing the whole vector also checks the order of the records and that no extra ones
        // arrived.
        EXPECT_EQ(records_, (std::vector<std::string>{"bulk out ep 0x02 len 2/2: 1b 49 -> ok",
                                                      "claim interface 0 -> ok"}));
    } else {
        EXPECT_TRUE(records_.empty());
    }
}

// An unset variable, an empty one and one naming another domain all leave tracing off. The domain
// may stand among others, separated by spaces, and "all" covers it without naming it.
const EnableCase kTraceSwitchCases[] = {
    EnableCase{std::nullopt, false},  EnableCase{"", false},
    EnableCase{"GLib", false},        EnableCase{"prn_aps", true},
    EnableCase{"GLib prn_aps", true}, EnableCase{"all", true}};

INSTANTIATE_TEST_SUITE_P(Variables, TraceSwitch, testing::ValuesIn(kTraceSwitchCases));

struct ControlCase {
    std::string name;
    aps_usb_ctrltransfer_t request;
    int result;
    std::string line;
};

class TraceControl : public TraceRecords, public testing::WithParamInterface<ControlCase> {};

// An IN request shows what the device filled in, an OUT request what the host sent.
TEST_P(TraceControl, ShowsTheDataStageThatMoved) {
    enable("prn_aps");
    prn_aps::trace_control(GetParam().request, GetParam().result);
    EXPECT_EQ(records_, std::vector<std::string>{GetParam().line});
}

// The bytes all differ, so the expected lines show exactly how many were printed and from where.
// Not const, because the request's data field is a pointer to non-const.
guint8 buffer[4] = {0xAA, 0xBB, 0xCC, 0xDD};

// Here the counts and bytes are derived from the request and the result. Reading 1 of 4 bytes
// prints "len 1/4: aa", leaving out the rest of the buffer, and a failed read counts as 0 and
// prints no bytes. The endpoint follows from the direction bit of the request type: 0xC1 gives
// 0x80, 0x41 gives 0x00.
const ControlCase kTraceControlCases[] = {
    ControlCase{"InShorterThanAsked",
                {0xC1, 0x01, 0, 0, 4, buffer},
                1,
                "control in ep 0x80 type 0xc1 req 0x01 value 0x0000 index 0x0000 len 1/4: aa "
                "-> ok"},
    ControlCase{"InFailed",
                {0xC1, 0x01, 0, 0, 4, buffer},
                LIBUSB_ERROR_PIPE,
                "control in ep 0x80 type 0xc1 req 0x01 value 0x0000 index 0x0000 len 0/4 -> "
                "LIBUSB_ERROR_PIPE"},
    ControlCase{"OutWithData",
                {0x41, 0x05, 7, 0, 2, buffer},
                2,
                "control out ep 0x00 type 0x41 req 0x05 value 0x0007 index 0x0000 len 2/2: aa "
                "bb -> ok"},
    ControlCase{"OutWithoutData",
                {0x41, 0x02, 0, 0, 0, nullptr},
                LIBUSB_ERROR_NO_DEVICE,
                "control out ep 0x00 type 0x41 req 0x02 value 0x0000 index 0x0000 len 0/0 -> "
                "LIBUSB_ERROR_NO_DEVICE"}};

INSTANTIATE_TEST_SUITE_P(Cases, TraceControl, testing::ValuesIn(kTraceControlCases),
                         [](const testing::TestParamInfo<ControlCase>& param) {
                             return param.param.name;
                         });

}  // namespace
