// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gebe_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gebe_library_double.h"
#include "prn_aps.h"

namespace {

using gebe_double::Bytes;
using gebe_double::library;
using gebe_double::Read;

// Drives the GeBE back-end against a scripted library double, so that slots, open results and
// reads come from the test and no printer is needed. script and push_read feed the double, and the
// calls it recorded are checked afterwards. The first status query starts a reader thread, so the
// tests take library().mutex for what they share with it, and use eventually or settled_status to
// wait for its work. Later tests use the aps_ port operations and check whether a call reaches the
// library or stays away from it.
constexpr gint32 kVid = 0x19DB;
constexpr gint32 kPid = 0x4FDD;

// Each test runs in a process of its own, so the back-end starts with no port registered.
class GebeBackend : public testing::Test {
  protected:
    // A reader left running would outlive the test; a failed read ends it.
    void TearDown() override {
        if (prn_aps::gebe_status_reader_running()) {
            push_read({false, {}});
            EXPECT_TRUE(eventually([] { return !prn_aps::gebe_status_reader_running(); }));
        }
    }

    // Lists the given slots as matching printers and replaces all open results. Slots from an
    // earlier call stay listed, so a second call in one test adds printers but forgets the old
    // results. It has to run before the open it is meant for.
    void script(std::map<unsigned, int> open_results, const std::vector<unsigned>& matching_slots) {
        const std::lock_guard lock(library().mutex);
        for (const unsigned slot : matching_slots) {
            library().slots[slot] = {kVid, kPid};
        }
        library().open_results = std::move(open_results);
    }

    void push_read(Read read) {
        const std::lock_guard lock(library().mutex);
        library().reads.push_back(std::move(read));
        library().changed.notify_all();
    }

    // Waits (bounded, only so a broken build cannot hang) until `done` holds.
    template <typename Predicate>
    static bool eventually(Predicate done) {
        // At least 1 ms a round makes the limit 30 seconds or more. The check after the loop still
        // counts a condition that came true during the last sleep.
        for (int i = 0; i < 30000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    static bool reads_consumed() {
        const std::lock_guard lock(library().mutex);
        return library().reads.empty();
    }

    // The status once every scripted read was taken and the reader went round once more.
    static guint8 settled_status(aps_handle_usb_t port) {
        // An empty queue shows just that the last read was taken, not that its bytes have reached
        // the status. One further read call shows that the reader has finished with them.
        EXPECT_TRUE(eventually(reads_consumed));
        int calls = 0;
        {
            // The lock covers the copy alone, because the predicate below takes the same mutex on
            // each round.
            const std::lock_guard lock(library().mutex);
            calls = library().read_calls;
        }
        EXPECT_TRUE(eventually([&] {
            const std::lock_guard lock(library().mutex);
            return library().read_calls > calls;
        }));
        return gebe_usb_status(port, nullptr);
    }
};

TEST_F(GebeBackend, TheLastMatchingSlotThatOpensWinsAndTheEarlierIsClosed) {
    script({{1, 11}, {4, 44}}, {1, 4});
    // Slot 2 has the right vendor but the wrong product, so it must not be opened. Slot 1 gives
    // handle 11, then slot 4 gives 44, and 11 is closed in its favour.
    library().slots[2] = {kVid, 0x1234};  // another product of the same maker
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->gebe_handle, 44);
    EXPECT_EQ(port->handle, nullptr);
    EXPECT_EQ(port->idVendor, kVid);
    EXPECT_EQ(port->idProduct, kPid);
    EXPECT_STREQ(port->sSerialNumber, "SN-4");
    EXPECT_EQ(library().opened_slots, (std::vector<unsigned>{1, 4}));
    EXPECT_EQ(library().opened_serials, (std::vector<std::string>{"SN-1", "SN-4"}));
    EXPECT_EQ(library().closed, std::vector<int>{11});
}

TEST_F(GebeBackend, ARegisteredPortIsHandedOutAgainWithoutTheLibrary) {
    script({{3, 7}}, {3});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    // Closing the port leaves the library's handle open, as the empty closed list shows at the
    // end. That is why the next open can return the same pointer without listing again.
    EXPECT_EQ(prn_aps::gebe_close(port), APS_OK);
    EXPECT_EQ(prn_aps::gebe_open(kVid, kPid), port);
    EXPECT_EQ(prn_aps::gebe_open(0x1234, 0x5678), port);  // even for other identifiers
    EXPECT_EQ(library().list_calls, 1);
    EXPECT_TRUE(library().closed.empty());
}

TEST_F(GebeBackend, SlotsThatDoNotOpenAreSkipped) {
    // Zero and negative results both mean that the slot did not open. Slots 0 and 1 are passed
    // over and slot 2 supplies handle 9.
    script({{0, 0}, {1, -3}, {2, 9}}, {0, 1, 2});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->gebe_handle, 9);
    EXPECT_EQ(library().opened_slots, (std::vector<unsigned>{0, 1, 2}));
}

TEST_F(GebeBackend, NoListNoMatchOrNoOpenGivesNull) {
    // Three causes follow one another: the listing fails, then it holds no matching pair, then
    // slot 5 matches but has no open result.
    library().list_ok = false;
    EXPECT_EQ(prn_aps::gebe_open(kVid, kPid), nullptr);
    library().list_ok = true;
    library().slots[0] = {0x1AD4, 0x0011};
    EXPECT_EQ(prn_aps::gebe_open(kVid, kPid), nullptr);
    script({}, {5});
    EXPECT_EQ(prn_aps::gebe_open(kVid, kPid), nullptr);
    EXPECT_EQ(library().list_calls, 3);  // nothing registered, so each open lists anew
}

TEST_F(GebeBackend, WritesGoToTheLibraryWhateverCountItReports) {
    script({{0, 5}}, {0});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    const guint8 feed[] = {0x1D, 0x54};
    // The library claims one byte of two, and the write still counts as done: the library's result
    // decides, not its count.
    library().written_reported = 1;  // short, yet not detected
    EXPECT_EQ(prn_aps::gebe_write(port, feed, 2), APS_OK);
    // A write of no bytes is passed on too, as the empty second record shows.
    EXPECT_EQ(prn_aps::gebe_write(port, feed, 0), APS_OK);
    library().write_result = 0;
    EXPECT_EQ(prn_aps::gebe_write(port, feed, 2), APS_WRITE_FAILED);
    // The failed write is recorded as well, which makes three.
    ASSERT_EQ(library().writes.size(), 3U);
    EXPECT_EQ(library().writes[0].handle, 5);
    EXPECT_EQ(library().writes[0].data, (Bytes{0x1D, 0x54}));
    EXPECT_TRUE(library().writes[0].count_place);
    EXPECT_EQ(library().writes[0].timeout_ms, 1000U);
    EXPECT_TRUE(library().writes[1].data.empty());
}

TEST_F(GebeBackend, TheFirstQueryStartsTheReaderAndSendsTheQueryOnce) {
    script({{0, 5}}, {0});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(gebe_usb_status(port, nullptr), prn_aps::kGebeStatusUnknown);
    EXPECT_TRUE(prn_aps::gebe_status_reader_running());
    EXPECT_EQ(gebe_usb_status(port, nullptr), prn_aps::kGebeStatusUnknown);
    // Needed here because the reader is still running. The second query added no write: one query
    // command is sent for each reader, not for each call.
    const std::lock_guard lock(library().mutex);
    ASSERT_EQ(library().writes.size(), 1U);
    EXPECT_EQ(library().writes[0].data, (Bytes{0x1B, 0x6B}));
    EXPECT_FALSE(library().writes[0].count_place);
    EXPECT_EQ(library().writes[0].timeout_ms, 1000U);
    ASSERT_FALSE(library().reader_thread_names.empty());
    EXPECT_EQ(library().reader_thread_names.front(), "GeBEStatus");
}

// Each entry of reads is what one read call returns, and status is what a query gives once all of
// them are processed.
struct StatusCase {
    std::vector<Bytes> reads;
    guint8 status;
};

class GebeStatusBytes : public GebeBackend, public testing::WithParamInterface<StatusCase> {};

TEST_P(GebeStatusBytes, TheLastStatusByteDecides) {
    script({{0, 5}}, {0});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    // Queued before the first query, which starts the reader, so the reader finds the whole script
    // waiting.
    for (const Bytes& bytes : GetParam().reads) {
        push_read({true, bytes});
    }
    (void)gebe_usb_status(port, nullptr);
    EXPECT_EQ(settled_status(port), GetParam().status);
}

// A byte counts if its top two bits are 10. 0x92 has the bits 0x10 and 0x02, which map to 0x40 and
// 0x04, so 0x44. 0x9E adds 0x08 and 0x04, which map to 0x02 and 0x01, so 0x47. A later status byte
// replaces the earlier result as a whole, while 0x42 and 0xC2 leave it alone.
const StatusCase kGebeStatusBytesCases[] = {
    StatusCase{{{0x81, 0x92}}, 0x44},
    StatusCase{{{0x81}, {0x92}}, 0x44},
    StatusCase{{{0x9E}}, 0x47},
    StatusCase{{{0x9E}, {0x80}}, 0x00},
    StatusCase{{{0x9E}, {0x42, 0xC2}}, 0x47},  // not status bytes
    StatusCase{{{0x42}}, prn_aps::kGebeStatusUnknown},
    StatusCase{{{0xBF}}, 0x47},
    StatusCase{{{0xA1}}, 0x00}};

INSTANTIATE_TEST_SUITE_P(Reads, GebeStatusBytes, testing::ValuesIn(kGebeStatusBytesCases));

// The second argument is the status so far. The first five calls pass 0xFF to show that nothing of
// it survives a status byte, and the last two get it back unchanged.
TEST(GebeStatusFromByte, MapsEachBit) {
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0x82, 0xFF), 0x04);
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0x88, 0xFF), 0x02);
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0x84, 0xFF), 0x01);
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0x90, 0xFF), 0x40);
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0xA1, 0xFF), 0x00);
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0x7F, 0x33), 0x33);
    EXPECT_EQ(prn_aps::gebe_status_from_byte(0xC0, 0x33), 0x33);
}

TEST_F(GebeBackend, AFailedReadDropsThePortForTheWholeProcess) {
    script({{0, 5}}, {0});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    push_read({true, {0x9E}});
    // The good read before the failure would give 0x47. The query after the loss must still answer
    // unknown, so the old status is not kept.
    push_read({false, {}});
    (void)gebe_usb_status(port, nullptr);
    // Once the reader has ended, no other thread uses the double, so later lines read its lists
    // without the lock.
    ASSERT_TRUE(eventually([] { return !prn_aps::gebe_status_reader_running(); }));
    {
        const std::lock_guard lock(library().mutex);
        EXPECT_EQ(library().closed, std::vector<int>{5});
    }
    // The caller's old handle still answers, without touching the lost printer.
    const guint8 feed[] = {0x1D, 0x54};
    EXPECT_EQ(gebe_usb_status(port, nullptr), prn_aps::kGebeStatusUnknown);
    EXPECT_EQ(prn_aps::gebe_write(port, feed, 2), APS_WRITE_FAILED);
    EXPECT_EQ(library().writes.size(), 1U);  // the status query alone
    EXPECT_EQ(prn_aps::gebe_close(port), APS_OK);
    EXPECT_EQ(prn_aps::gebe_close(port), APS_OK);  // already released: touches nothing
    // The next open lists and opens the printer anew, and a new reader can start.
    library().open_results[0] = 6;
    // The other handle number, 6 in place of 5, proves that the port was really opened again and
    // not taken from the register.
    saps_handle_usb* again = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->gebe_handle, 6);
    EXPECT_EQ(library().list_calls, 2);
    push_read({true, {0x81}});
    (void)gebe_usb_status(again, nullptr);
    EXPECT_TRUE(prn_aps::gebe_status_reader_running());
    EXPECT_EQ(settled_status(again), 0x00);
}

TEST_F(GebeBackend, WritesAndQueriesRaceWithTheReaderSafely) {
    script({{0, 5}}, {0});
    saps_handle_usb* port = prn_aps::gebe_open(kVid, kPid);
    ASSERT_NE(port, nullptr);
    (void)gebe_usb_status(port, nullptr);
    const guint8 feed[] = {0x1D, 0x54};
    for (int i = 0; i < 200; ++i) {
        // The mask keeps the byte between 0x80 and 0xBF, so every one is a status byte: i = 63
        // gives 0xBF and i = 64 starts again at 0x80.
        push_read({true, {static_cast<guint8>(0x80 | (i & 0x3F))}});
        EXPECT_EQ(prn_aps::gebe_write(port, feed, 2), APS_OK);
        (void)gebe_usb_status(port, nullptr);
    }
    push_read({false, {}});
    // Waiting for the reader's end makes the last query certain. Before that it could still return
    // the status of an earlier byte.
    ASSERT_TRUE(eventually([] { return !prn_aps::gebe_status_reader_running(); }));
    EXPECT_EQ(gebe_usb_status(port, nullptr), prn_aps::kGebeStatusUnknown);
    EXPECT_EQ(prn_aps::gebe_close(port), APS_OK);
}

TEST_F(GebeBackend, PortOperationsRouteAGebePort) {
    script({{0, 5}}, {0});
    GError* error = nullptr;
    aps_handle_usb_t port = aps_open(kVid, kPid, &error);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(error, nullptr);
    // The fill value shows whether a call wrote to the buffer, since the reads and the control
    // transfer below report success without touching it.
    guint8 buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(aps_set_write_timeout(port, 2000), APS_OK);
    EXPECT_EQ(aps_set_read_timeout(port, 5000), APS_OK);
    EXPECT_EQ(port->write_timeout, 2000);
    EXPECT_EQ(port->read_timeout, 5000);
    EXPECT_EQ(aps_flush(port), APS_OK);
    EXPECT_EQ(aps_read(port, buffer, 4), APS_OK);
    EXPECT_EQ(aps_read_new(port, buffer, 4), APS_OK);
    EXPECT_EQ(aps_get_readed_new(), 0);
    const aps_usb_ctrltransfer_t request{0xC1, 1, 0, 0, 1, buffer};
    EXPECT_EQ(aps_usb_control(port, request), APS_OK);
    EXPECT_EQ(buffer[0], 0xEE);  // nothing read, nothing sent
    EXPECT_EQ(aps_write(port, buffer, 2), APS_OK);
    // A negative size is refused before the library is called, so the count below includes just
    // the write of two bytes.
    EXPECT_EQ(aps_write(port, buffer, -1), APS_WRITE_FAILED);
    EXPECT_EQ(library().writes.size(), 1U);
    EXPECT_EQ(aps_close(port), APS_OK);
    EXPECT_EQ(aps_open(kVid, kPid, nullptr), port);
    EXPECT_EQ(aps_close(port), APS_OK);
}

// Reads and control transfers on a GeBE port answer before any buffer is looked at, so
// arguments a libusb port refuses pass here; a write's buffer is still checked.
struct BadArgumentCase {
    const char* call;
    // A plain function pointer: the lambdas in the table convert to it as long as they capture
    // nothing.
    gint32 (*run)(aps_handle_usb_t port);
    gint32 result;
};

gint32 control_without_data(aps_handle_usb_t port) {
    return aps_usb_control(port, {0xC1, 1, 0, 0, 8, nullptr});
}

const BadArgumentCase kGebeBadArgumentCases[] = {
    {"read without a buffer", [](aps_handle_usb_t p) { return aps_read(p, nullptr, 4); }, APS_OK},
    {"read of a negative size", [](aps_handle_usb_t p) { return aps_read(p, nullptr, -1); },
     APS_OK},
    {"read_new without a buffer", [](aps_handle_usb_t p) { return aps_read_new(p, nullptr, 4); },
     APS_OK},
    {"read_new of a negative size", [](aps_handle_usb_t p) { return aps_read_new(p, nullptr, -1); },
     APS_OK},
    {"control with a data stage but no data", control_without_data, APS_OK},
    {"write without a buffer", [](aps_handle_usb_t p) { return aps_write(p, nullptr, 2); },
     APS_WRITE_FAILED},
};

TEST_F(GebeBackend, BadArgumentsOnAGebePortGiveWhatTheyAlwaysGave) {
    script({{0, 5}}, {0});
    aps_handle_usb_t port = aps_open(kVid, kPid, nullptr);
    ASSERT_NE(port, nullptr);
    // All rows use one port, so a refused call must not spoil it for the next. The call's text in
    // the message tells which row failed.
    for (const BadArgumentCase& c : kGebeBadArgumentCases) {
        EXPECT_EQ(c.run(port), c.result) << c.call;
        EXPECT_EQ(aps_get_readed_new(), 0) << c.call;
    }
    // Even the write that fails must not have reached the library, and no row may have started the
    // status reader.
    EXPECT_TRUE(library().writes.empty());
    EXPECT_EQ(library().read_calls, 0);
    EXPECT_EQ(aps_close(port), APS_OK);
}

TEST(GebeBackendOpen, AnotherProductOfTheVendorStaysOnLibusb) {
    // 19db with another product is not the library's: it is looked up on the bus (and is
    // absent here), and the library is never asked.
    GError* error = nullptr;
    aps_libusb_init();
    EXPECT_EQ(aps_open(kVid, 0x0001, &error), nullptr);
    aps_libusb_exit();
    // Stops the test before the code is read through a null pointer. The error belongs to the
    // caller, who frees it below.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, 5007);
    g_clear_error(&error);
    EXPECT_EQ(library().list_calls, 0);
}

}  // namespace
