// SPDX-License-Identifier: LGPL-2.1-or-later
// Why an open failed: libusb's codes as reasons, and the line the operator reads.
#include <gtest/gtest.h>
#include <libusb.h>

#include <string>

#include "open_outcome.h"
#include "open_report.h"

namespace {

// Turns the result of a failed libusb open into a reason, a short description and the operator's
// line, and checks each against a table. A test starts from an outcome that names only the device,
// failed_outcome adds the fault to it, and both texts are then made from that one outcome. Two
// further tests cover the outcomes that print nothing and the way the program and the ids are
// written.
struct ReasonCase {
    const char* name;
    int libusb_result;
    gint32 reason;
    std::string described;  // by the port layer, for the error record and the trace
    std::string line;       // for the operator; empty: nothing is printed
};

// An outcome that knows its device but has no fault yet. bus and address are cast to guint8, so
// they must lie within 0 to 255; reason and libusb_error start as zero.
aps_open_outcome_t found_at(int bus, int address) {
    aps_open_outcome_t found{};
    found.bus_number = static_cast<guint8>(bus);
    found.device_address = static_cast<guint8>(address);
    found.idVendor = 0x2AAF;
    found.idProduct = 0x5562;
    return found;
}

class OpenReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(OpenReason, NamesTheFaultAndTheRemedy) {
    const ReasonCase& c = GetParam();
    const aps_open_outcome_t outcome = prn_aps::failed_outcome(found_at(1, 4), c.libusb_result);
    EXPECT_EQ(outcome.reason, c.reason);
    // open_reason on its own must agree with the reason that failed_outcome stored.
    EXPECT_EQ(prn_aps::open_reason(c.libusb_result), c.reason);
    EXPECT_EQ(outcome.libusb_error, c.libusb_result);
    // Adding the fault must leave the device's place as found_at set it, since the operator's line
    // prints it.
    EXPECT_EQ(outcome.bus_number, 1);
    EXPECT_EQ(outcome.device_address, 4);
    EXPECT_EQ(prn_aps::describe_outcome(outcome), c.described);
    EXPECT_EQ(prt::open_failure_line("qmr-labeler", outcome), c.line);
}

// Access, busy and no device have reasons and remedies of their own, and their lines leave out the
// libusb code. The other two share APS_OPEN_USB_ERROR, so there the code's name in the line is all
// that tells an I/O error from a missing entity.
const ReasonCase kOpenReasonCases[] = {
    ReasonCase{"Access", LIBUSB_ERROR_ACCESS, APS_OPEN_NO_PERMISSION,
               "permission denied (LIBUSB_ERROR_ACCESS)",
               "qmr-labeler: 2aaf:5562 (bus 1, device 4): permission denied; install the "
               "udev rule (see man qmr-labeler) or run as root"},
    ReasonCase{"Busy", LIBUSB_ERROR_BUSY, APS_OPEN_BUSY,
               "in use by another program or a kernel driver (LIBUSB_ERROR_BUSY)",
               "qmr-labeler: 2aaf:5562 (bus 1, device 4) is in use by another program or a "
               "kernel driver that cannot be detached; close that program (see qmr-labeler "
               "--list) and try again"},
    ReasonCase{"NoDevice", LIBUSB_ERROR_NO_DEVICE, APS_OPEN_GONE,
               "gone from the bus (LIBUSB_ERROR_NO_DEVICE)",
               "qmr-labeler: 2aaf:5562 (bus 1, device 4) left the bus while it was being "
               "opened; check the cable and try again"},
    ReasonCase{"Io", LIBUSB_ERROR_IO, APS_OPEN_USB_ERROR, "USB error (LIBUSB_ERROR_IO)",
               "qmr-labeler: 2aaf:5562 (bus 1, device 4) could not be opened: "
               "LIBUSB_ERROR_IO; unplug it, plug it in again and try again"},
    ReasonCase{"NotFound", LIBUSB_ERROR_NOT_FOUND, APS_OPEN_USB_ERROR,
               "USB error (LIBUSB_ERROR_NOT_FOUND)",
               "qmr-labeler: 2aaf:5562 (bus 1, device 4) could not be opened: "
               "LIBUSB_ERROR_NOT_FOUND; unplug it, plug it in again and try again"}};

INSTANTIATE_TEST_SUITE_P(LibusbCodes, OpenReason, testing::ValuesIn(kOpenReasonCases),
                         [](const testing::TestParamInfo<ReasonCase>& param) {
                             return param.param.name;
                         });

// Neither outcome gives a line: one open succeeded, and in the other there was no device to report
// on. An absent device still has a description, "not present".
TEST(OpenReport, SaysNothingForAnOpenedOrAbsentDevice) {
    aps_open_outcome_t opened = found_at(1, 2);
    opened.reason = APS_OPEN_OPENED;
    aps_open_outcome_t absent{};
    absent.reason = APS_OPEN_NOT_PRESENT;
    EXPECT_EQ(prt::open_failure_line("qmr-labeler", opened), "");
    EXPECT_EQ(prt::open_failure_line("qmr-labeler", absent), "");
    EXPECT_EQ(prn_aps::describe_outcome(absent), "not present");
    // libusb reports success as 0, which counts as opened.
    EXPECT_EQ(prn_aps::open_reason(0), APS_OPEN_OPENED);
}

TEST(OpenReport, NamesTheProgramAsInvokedAndTheDeviceInHex) {
    aps_open_outcome_t outcome = prn_aps::failed_outcome(found_at(3, 127), LIBUSB_ERROR_ACCESS);
    // The ids are changed after failed_outcome has run, so the line has to take them from the
    // outcome it is given.
    outcome.idVendor = 0x1AD4;
    outcome.idProduct = 0x0011;
    // Only the start of the line is compared: rfind at position 0 returns 0 for a match. The
    // program's path is kept as given, and 0x0011 is padded to "0011".
    EXPECT_EQ(prt::open_failure_line("./bin/labeler", outcome)
                  .rfind("./bin/labeler: 1ad4:0011 (bus 3, device 127): permission denied;", 0),
              0U);
}

}  // namespace
