// SPDX-License-Identifier: LGPL-2.1-or-later
// USB port paths: the kernel's name for the place of a device ("1-1.2": bus 1, port 1 of the
// root hub, port 2 of the hub there). They stay the same across replugs and reboots while the
// cabling stays, unlike the device numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace prn_aps {

// BUS-PORT[.PORT...]: decimal numbers from 1 to 255, at most seven ports (the depth of a USB
// tree), nothing else.
bool valid_port_path(std::string_view text);

// "1-1.2" for bus 1 and ports {1, 2}, as the kernel names the place; nullopt when that is no
// valid port path: no ports (a root hub), more than a USB tree has, or a number 0.
std::optional<std::string> format_port_path(unsigned bus, std::span<const std::uint8_t> ports);

// The port path of the device at `bus`/`address` as sysfs names it, under `root`.
std::optional<std::string> device_port_path(const std::string& root, unsigned bus,
                                            unsigned address);
// The serial number the kernel read from that device; nullopt when it has none or sysfs does
// not tell.
std::optional<std::string> device_serial(const std::string& root, unsigned bus, unsigned address);

}  // namespace prn_aps
