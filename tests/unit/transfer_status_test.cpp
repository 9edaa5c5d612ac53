// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transfer_status.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include "prn_aps.h"

namespace {

// Checks how libusb results become APS_ status codes, with no printer attached. Tables of rows
// drive the parameterised write and read tests, where each row holds the inputs and the status
// expected from the mapping function. Control and release results are simple enough to check by
// direct calls. The last test leaves the mappings and calls the port operations themselves with a
// null handle.
struct WriteCase {
    int rc, transferred, requested;
    gint32 timeout;
    gint32 status;
};

class WriteStatus : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteStatus, Maps) {
    const WriteCase& c = GetParam();
    EXPECT_EQ(prn_aps::write_status(c.rc, c.transferred, c.requested, c.timeout), c.status);
}

// A zero libusb result is not enough for a write: 3 of 7 bytes moved is still a failure. The
// timeout setting decides how LIBUSB_ERROR_TIMEOUT is reported: with 2000 it is APS_WRITE_TIMEOUT,
// with 0 it is APS_WRITE_FAILED.
const WriteCase kWriteStatusCases[] = {
    WriteCase{LIBUSB_SUCCESS, 7, 7, 2000, APS_OK},
    WriteCase{LIBUSB_SUCCESS, 3, 7, 2000, APS_WRITE_FAILED},  // short write
    WriteCase{LIBUSB_ERROR_TIMEOUT, 0, 7, 2000, APS_WRITE_TIMEOUT},
    WriteCase{LIBUSB_ERROR_TIMEOUT, 0, 7, 0, APS_WRITE_FAILED},
    WriteCase{LIBUSB_ERROR_PIPE, 0, 7, 2000, APS_WRITE_FAILED},
    WriteCase{LIBUSB_ERROR_NO_DEVICE, 0, 7, 2000, APS_WRITE_FAILED}};

INSTANTIATE_TEST_SUITE_P(Results, WriteStatus, testing::ValuesIn(kWriteStatusCases));

struct ReadCase {
    int rc;
    gint32 timeout;
    gint32 status;
};

class ReadStatus : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadStatus, Maps) {
    EXPECT_EQ(prn_aps::read_status(GetParam().rc, GetParam().timeout), GetParam().status);
}

// Unlike the write mapping, this one takes no byte counts, so a short read cannot be told apart
// here.
const ReadCase kReadStatusCases[] = {ReadCase{LIBUSB_SUCCESS, 5000, APS_OK},
                                     ReadCase{LIBUSB_ERROR_TIMEOUT, 5000, APS_READ_TIMEOUT},
                                     ReadCase{LIBUSB_ERROR_TIMEOUT, 0, APS_READ_FAILED},
                                     ReadCase{LIBUSB_ERROR_OVERFLOW, 5000, APS_READ_FAILED},
                                     ReadCase{LIBUSB_ERROR_NO_DEVICE, 5000, APS_READ_FAILED}};

INSTANTIATE_TEST_SUITE_P(Results, ReadStatus, testing::ValuesIn(kReadStatusCases));

TEST(ControlStatus, OnlyALibusbErrorFails) {
    EXPECT_EQ(prn_aps::control_status(0), APS_OK);
    EXPECT_EQ(prn_aps::control_status(1), APS_OK);  // fewer bytes than asked still succeeds
    EXPECT_EQ(prn_aps::control_status(LIBUSB_ERROR_PIPE), APS_IO_ERROR);
}

TEST(ReleaseStatus, AnyNonZeroResultFails) {
    EXPECT_EQ(prn_aps::release_status(0), APS_OK);
    EXPECT_EQ(prn_aps::release_status(LIBUSB_ERROR_NOT_FOUND), APS_IO_ERROR);
}

TEST(NullHandle, EveryOperationAnswersInvalidPort) {
    guint8 byte = 0;
    // The request is well formed, asking for one byte with room for one, so that the null handle
    // is the only thing wrong with the call.
    const aps_usb_ctrltransfer_t request{0xC1, 1, 0, 0, 1, &byte};
    EXPECT_EQ(aps_close(nullptr), APS_INVALID_PORT);
    EXPECT_EQ(aps_write(nullptr, &byte, 1), APS_INVALID_PORT);
    EXPECT_EQ(aps_read(nullptr, &byte, 1), APS_INVALID_PORT);
    EXPECT_EQ(aps_flush(nullptr), APS_INVALID_PORT);
    EXPECT_EQ(aps_usb_control(nullptr, request), APS_INVALID_PORT);
    EXPECT_EQ(aps_set_write_timeout(nullptr, 2000), APS_INVALID_PORT);
    EXPECT_EQ(aps_set_read_timeout(nullptr, 5000), APS_INVALID_PORT);
    EXPECT_EQ(aps_read_new(nullptr, &byte, 1), APS_INVALID_PORT);
    // This call takes no handle. It must report 0 bytes after the aps_read_new just above was
    // refused.
    EXPECT_EQ(aps_get_readed_new(), 0);
}

}  // namespace
