// SPDX-License-Identifier: LGPL-2.1-or-later
// What the kernel tells about a USB device in sysfs, read without touching the device: the
// serial number it read at enumeration and the driver bound to an interface. Every function
// takes the sysfs root so tests can hand it a directory of their own.
#pragma once

#include <optional>
#include <string>

namespace prn_aps {

inline constexpr const char* kSysfsRoot = "/sys";

// The directory of the device at `bus`/`address` ("<root>/bus/usb/devices/1-4"), if any.
std::optional<std::string> sysfs_device_dir(const std::string& root, unsigned bus,
                                            unsigned address);

// An attribute's text without its trailing line feed; nullopt when it cannot be read.
std::optional<std::string> sysfs_attribute(const std::string& dir, const char* name);

// The name of the driver bound to interface `interface` of the active configuration;
// nullopt when none is bound or the interface is not there.
std::optional<std::string> sysfs_interface_driver(const std::string& device_dir, int interface);

}  // namespace prn_aps
