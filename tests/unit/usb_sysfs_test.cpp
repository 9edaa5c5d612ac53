// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a USB device's serial number and interface driver from sysfs, on a small made-up
// sysfs tree laid out as the kernel lays it out.
#include "usb_sysfs.h"

#include "usb_port_path.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// Builds a throwaway sysfs tree for each test and checks the lookups made on it. SetUp creates the
// files and symlinks through the helpers, and root_ is then handed to the functions under test as
// the sysfs root. Attribute and driver lookups start from a device directory, which device_dir
// finds first from a bus and device number. TearDown removes the whole tree again.
class FakeSysfs : public testing::Test {
  protected:
    void SetUp() override {
        // GLib replaces the XXXXXX to make a unique directory. g_autofree releases only the name
        // string; the directory itself stays until TearDown.
        g_autofree gchar* dir = g_dir_make_tmp("usb_sysfs_test.XXXXXX", nullptr);
        // A fatal failure here leaves SetUp at once, and GoogleTest then skips the test body, so
        // nothing gets written below an empty root_.
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        // bus 1 device 2, no driver; bus 1 device 7 with usblp on interface 0; bus 2 device 7
        // with usbfs (a program's claim) on interface 0 of configuration 2.
        add_device("1-1", "1", "2");
        // Device number 7 exists on bus 1 and on bus 2, so a lookup that compared only the device
        // number could return the wrong one. The 2-1 directory also sits below usb1 here, which
        // leaves busnum as the file that gives its bus.
        add_device("1-4.2", "1", "7");
        add_device("2-1", "2", "7");
        // Device 2-1 gets no serial file, which the tests use for the case of a missing attribute.
        write("devices/usb1/1-1/serial", "EMU0001\n");
        write("devices/usb1/1-4.2/serial", "PRT 2024\n");
        add_interface("1-1", "1-1:1.0", "");
        add_interface("1-4.2", "1-4.2:1.0", "usblp");
        add_interface("1-4.2", "1-4.2:1.1", "usbhid");
        add_interface("2-1", "2-1:2.0", "usbfs");
        // An interface directory beside the devices that has bus and device numbers of its
        // own must never be taken for a device.
        write("devices/usb1/1-1/1-1:1.0/busnum", "2\n");
        // The numbers 2 and 7 are those of the real device 2-1, so a search that accepted
        // interface directories could answer 1-1:1.0 for it.
        write("devices/usb1/1-1/1-1:1.0/devnum", "7\n");
        // add_interface makes no entry in bus/usb/devices, so this link is what puts the decoy
        // among the devices.
        link("../../../devices/usb1/1-1/1-1:1.0", "bus/usb/devices/1-1:1.0");
    }

    void TearDown() override {
        // With an error_code, remove_all reports a failure instead of throwing, and the test fails
        // with a readable message.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        EXPECT_FALSE(error) << error.message();
    }

    void write(const std::string& path, const std::string& text) {
        const std::string full = root_ + "/" + path;
        g_autofree gchar* parent = g_path_get_dirname(full.c_str());
        // Succeeds when the directory already exists, so several files can share a parent. An
        // assertion that fails in this helper returns from the helper only.
        ASSERT_EQ(g_mkdir_with_parents(parent, 0755), 0);
        // Length -1 makes GLib take the text up to its terminating null byte.
        ASSERT_TRUE(g_file_set_contents(full.c_str(), text.c_str(), -1, nullptr));
    }

    // The target is stored as given and resolved from the directory holding the link, not from
    // root_ or the working directory.
    void link(const std::string& target, const std::string& path) {
        const std::string full = root_ + "/" + path;
        g_autofree gchar* parent = g_path_get_dirname(full.c_str());
        ASSERT_EQ(g_mkdir_with_parents(parent, 0755), 0);
        ASSERT_EQ(symlink(target.c_str(), full.c_str()), 0) << full;
    }

    void add_device(const std::string& name, const char* bus, const char* address) {
        write("devices/usb1/" + name + "/busnum", std::string(bus) + "\n");
        write("devices/usb1/" + name + "/devnum", std::string(address) + "\n");
        // Three steps up lead from bus/usb/devices back to root_.
        link("../../../devices/usb1/" + name, "bus/usb/devices/" + name);
    }

    void add_interface(const std::string& device, const std::string& name,
                       const std::string& driver) {
        write("devices/usb1/" + device + "/" + name + "/bInterfaceNumber", "00\n");
        if (!driver.empty()) {
            // Writing an empty file is a short way to create the driver's directory, so that the
            // link below has something to point to.
            write("bus/usb/drivers/" + driver + "/bind", "");
            // The link lies in devices/usb1/<device>/<interface>, four levels below root_, hence
            // four steps up.
            link("../../../../bus/usb/drivers/" + driver,
                 "devices/usb1/" + device + "/" + name + "/driver");
        }
    }

    std::string device_dir(unsigned bus, unsigned address) const {
        // The placeholder lets a missing device be compared as a plain string and shows up clearly
        // in a failure message.
        return prn_aps::sysfs_device_dir(root_, bus, address).value_or("(none)");
    }

    std::string root_;
};

TEST_F(FakeSysfs, FindsADeviceByBusAndDeviceNumber) {
    EXPECT_EQ(device_dir(1, 2), root_ + "/bus/usb/devices/1-1");
    EXPECT_EQ(device_dir(1, 7), root_ + "/bus/usb/devices/1-4.2");
    EXPECT_EQ(device_dir(2, 7), root_ + "/bus/usb/devices/2-1");
    // Bus 1 exists but has no device 3; in the next line device number 2 exists, but only on bus
    // 1. Both numbers have to match.
    EXPECT_EQ(device_dir(1, 3), "(none)");
    EXPECT_EQ(device_dir(3, 2), "(none)");
    EXPECT_FALSE(prn_aps::sysfs_device_dir(root_ + "/missing", 1, 2).has_value());
}

TEST_F(FakeSysfs, ReadsAnAttributeWithoutItsLineFeed) {
    const std::string dir = device_dir(1, 7);
    // Only the line feed at the end goes; the space inside the value stays.
    EXPECT_EQ(prn_aps::sysfs_attribute(dir, "serial").value_or("(none)"), "PRT 2024");
    EXPECT_FALSE(prn_aps::sysfs_attribute(device_dir(2, 7), "serial").has_value());
}

// The port path is the device's name in sysfs; a device sysfs does not know, or whose serial
// it cannot read, keeps what is known.
TEST_F(FakeSysfs, PortPathAndSerialOfADevice) {
    EXPECT_EQ(prn_aps::device_port_path(root_, 1, 2).value_or("(none)"), "1-1");
    EXPECT_EQ(prn_aps::device_port_path(root_, 1, 7).value_or("(none)"), "1-4.2");
    EXPECT_FALSE(prn_aps::device_port_path(root_, 1, 3).has_value());
    EXPECT_EQ(prn_aps::device_serial(root_, 1, 7).value_or("(none)"), "PRT 2024");
    EXPECT_FALSE(prn_aps::device_serial(root_, 2, 7).has_value());
    EXPECT_EQ(prn_aps::device_port_path(root_, 2, 7).value_or("(none)"), "2-1");
}

TEST_F(FakeSysfs, RootHubHasNoPortPath) {
    // A root hub is named usb3 rather than by bus and ports, so its directory is found while it
    // yields no port path.
    add_device("usb3", "3", "1");
    EXPECT_EQ(device_dir(3, 1), root_ + "/bus/usb/devices/usb3");
    EXPECT_FALSE(prn_aps::device_port_path(root_, 3, 1).has_value());
}

struct DriverCase {
    unsigned bus, address;
    int interface;
    const char* driver;  // nullptr: none
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one FakeSysfs already has.
class InterfaceDriver : public FakeSysfs, public testing::WithParamInterface<DriverCase> {};

TEST_P(InterfaceDriver, IsTheNameOfTheDriverLink) {
    const DriverCase& c = GetParam();
    const std::optional<std::string> driver =
        prn_aps::sysfs_interface_driver(device_dir(c.bus, c.address), c.interface);
    if (c.driver == nullptr) {
        EXPECT_FALSE(driver.has_value()) << driver.value_or("");
    } else {
        EXPECT_EQ(driver.value_or("(none)"), c.driver);
    }
}

// No driver is expected in two different situations: interface 0 of device 1/2 exists without a
// driver link, while interface 2 of device 1/7 does not exist at all. The usbfs row also needs the
// interface to be found under configuration 2.
const DriverCase kInterfaceDriverCases[] = {
    DriverCase{1, 2, 0, nullptr}, DriverCase{1, 7, 0, "usblp"}, DriverCase{1, 7, 1, "usbhid"},
    DriverCase{1, 7, 2, nullptr}, DriverCase{2, 7, 0, "usbfs"}};

INSTANTIATE_TEST_SUITE_P(Interfaces, InterfaceDriver, testing::ValuesIn(kInterfaceDriverCases));

}  // namespace
