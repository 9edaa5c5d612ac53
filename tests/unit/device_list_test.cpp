// SPDX-License-Identifier: LGPL-2.1-or-later
// The lines of --list and the facts behind them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "device_listing.h"
#include "text_report.h"

namespace {

// Checks the text line printed for a device and the two facts it rests on: which labeler an
// identifier pair stands for, and how an errno from opening the node is classed. The helpers below
// build device records by hand, device first and with on top of it, so no bus is read. Each table
// row then pairs its input with the exact result.
struct LineCase {
    const char* name;
    aps_device_info_t device;
    std::string line;
};

aps_device_info_t device(guint16 vendor, guint16 product, gint32 kind) {
    // The braces zero whatever is not set here: serial and driver are null, which the line shows
    // as "-", and the untouched access prints as "ok".
    aps_device_info_t info{};
    info.bus_number = 1;
    info.device_address = 4;
    info.idVendor = vendor;
    info.idProduct = product;
    info.kind = kind;
    return info;
}

aps_device_info_t with(aps_device_info_t info, const char* serial, const char* driver,
                       gint32 access, int access_errno = 0) {
    // The record's fields are not const, but these point at string literals, so nothing may write
    // to them or free them.
    info.serial = const_cast<gchar*>(serial);
    info.driver = const_cast<gchar*>(driver);
    info.access = access;
    info.access_errno = access_errno;
    // The null check has to come first, as a std::string must not be built from a null pointer.
    // The driver name usbfs is what marks a device as in use.
    info.held = driver != nullptr && std::string(driver) == "usbfs";
    return info;
}

aps_device_info_t unreadable() {
    aps_device_info_t info = device(0, 0, APS_KIND_UNKNOWN);
    info.descriptor_error = -1;  // LIBUSB_ERROR_IO
    return info;
}

class DeviceLine : public testing::TestWithParam<LineCase> {};

TEST_P(DeviceLine, GivesEveryFieldInItsPlace) {
    EXPECT_EQ(prt::device_line(GetParam().device), GetParam().line);
}

// Numbers are padded, so bus 1 prints as 001, and an empty serial prints like a null one. In
// OddSerial the space, the backslash and each byte outside printable ASCII become \x and two hex
// digits. An escaped space cannot be taken for the gap between two fields.
const LineCase kDeviceLineCases[] = {
    LineCase{"Usable",
             with(device(0x2AAF, 0x5562, APS_KIND_PRT), "PRT2024001", nullptr, APS_ACCESS_OK),
             "bus=001 device=004 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=- access=ok "
             "in-use=no"},
    LineCase{"DriverBound",
             with(device(0x1AD4, 0x0011, APS_KIND_APS), nullptr, "usblp", APS_ACCESS_DENIED),
             "bus=001 device=004 id=1ad4:0011 kind=APS serial=- driver=usblp access=denied "
             "in-use=no"},
    LineCase{"HeldByAProgram",
             with(device(0x19DB, 0x4FDD, APS_KIND_GEBE), "GB-1", "usbfs", APS_ACCESS_OK),
             "bus=001 device=004 id=19db:4fdd kind=GeBE serial=GB-1 driver=usbfs access=ok "
             "in-use=yes"},
    LineCase{"OtherProduct",
             with(device(0x2AAF, 0x0001, APS_KIND_UNKNOWN), "", nullptr, APS_ACCESS_GONE),
             "bus=001 device=004 id=2aaf:0001 kind=unknown serial=- driver=- access=gone "
             "in-use=no"},
    LineCase{"OddSerial",
             with(device(0x2AAF, 0x5562, APS_KIND_PRT), "A 1\\\x01\xC3\xA9", nullptr,
                  APS_ACCESS_ERROR, EIO),
             "bus=001 device=004 id=2aaf:5562 kind=PRT serial=A\\x201\\x5c\\x01\\xc3\\xa9 "
             "driver=- access=EIO in-use=no"},
    LineCase{"UnreadableDescriptor", unreadable(),
             "bus=001 device=004 id=0000:0000 kind=unknown serial=- driver=- access=ok "
             "in-use=no descriptor=LIBUSB_ERROR_IO"}};

// The row's name ends up in the test's name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Devices, DeviceLine, testing::ValuesIn(kDeviceLineCases),
                         [](const testing::TestParamInfo<LineCase>& param) {
                             return param.param.name;
                         });

struct KindCase {
    guint16 vendor, product;
    gint32 kind;
    bool listed;
};

class DeviceKind : public testing::TestWithParam<KindCase> {};

TEST_P(DeviceKind, NamesTheThreeLabelersAndKeepsTheirVendorsOnly) {
    EXPECT_EQ(prn_aps::device_kind(GetParam().vendor, GetParam().product), GetParam().kind);
    EXPECT_EQ(prn_aps::labeler_vendor(GetParam().vendor), GetParam().listed);
}

// Vendor and product must match as a pair. 1ad4 with 5562 joins one labeler's vendor to another's
// product: the kind is unknown, yet the device is listed for its vendor.
const KindCase kDeviceKindCases[] = {KindCase{0x1AD4, 0x0011, APS_KIND_APS, true},
                                     KindCase{0x2AAF, 0x5562, APS_KIND_PRT, true},
                                     KindCase{0x19DB, 0x4FDD, APS_KIND_GEBE, true},
                                     KindCase{0x1AD4, 0x5562, APS_KIND_UNKNOWN, true},
                                     KindCase{0x2AAF, 0x0011, APS_KIND_UNKNOWN, true},
                                     KindCase{0x1D6B, 0x0002, APS_KIND_UNKNOWN, false}};

INSTANTIATE_TEST_SUITE_P(Identifiers, DeviceKind, testing::ValuesIn(kDeviceKindCases));

TEST(NodeAccess, TellsDeniedFromGoneFromOtherFailures) {
    EXPECT_EQ(prn_aps::access_from_errno(0), APS_ACCESS_OK);
    // The errno is streamed into the message because the loop shares one check among several
    // values.
    for (int denied : {EACCES, EPERM, EROFS}) {
        EXPECT_EQ(prn_aps::access_from_errno(denied), APS_ACCESS_DENIED) << denied;
    }
    for (int gone : {ENOENT, ENODEV, ENXIO}) {
        EXPECT_EQ(prn_aps::access_from_errno(gone), APS_ACCESS_GONE) << gone;
    }
    // EIO is in neither group above, so it must come out as an error of its own and not as denied
    // or gone.
    EXPECT_EQ(prn_aps::access_from_errno(EIO), APS_ACCESS_ERROR);
}

}  // namespace
