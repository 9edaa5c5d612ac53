// SPDX-License-Identifier: LGPL-2.1-or-later
// USB descriptors and the umockdev device record of one emulated labeler.
#pragma once

#include <optional>
#include <string>

#include "labeler_emulator.h"

namespace qmr::emu::detail {

inline constexpr int kMaxPacket = 64;

// Device descriptor (18 bytes).
Bytes device_descriptor(const DeviceSpec& spec);
// Configuration descriptor with its interface and endpoint descriptors.
Bytes configuration_descriptor(const DeviceSpec& spec);
// String descriptor `index` (0: language list), or nullopt if the device has none.
std::optional<Bytes> string_descriptor(const DeviceSpec& spec, std::uint8_t index);

// Device number on bus 1 of the device at `index`.
int device_number(int index);
// "/dev/bus/usb/001/002" and so on.
std::string device_node(int index);
// Text for umockdev_testbed_add_from_string() describing the device at `index`.
std::string udev_record(const DeviceSpec& spec, int index);

}  // namespace qmr::emu::detail
