// SPDX-License-Identifier: LGPL-2.1-or-later
// --list: one line per attached device of the labelers' vendors, on standard output.
//
// Line format (fields in this order, separated by one space, values never contain spaces):
//   bus=001 device=004 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=usblp access=ok in-use=no
// kind: APS, PRT, GeBE or unknown; serial and driver: "-" when there is none, other bytes than
// printable ASCII, "\" and the space as \xHH; access: ok, denied, gone or an errno name;
// in-use: yes when another program holds interface 0. A last field "descriptor=<libusb error>"
// follows only when the device descriptor could not be read. listed_line adds two more at the
// end: port (the USB port path, "-" when sysfs does not tell) and serial-check (ok, shared by
// another attached labeler, or empty).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "prn_aps.h"
#include "selection.h"

namespace prt {

std::string device_line(const aps_device_info_t& device);

// A text as one field value: "-" when absent or empty, unsafe bytes as \xHH.
std::string field_value(const char* text);

// "ok", "shared" (another attached labeler carries it) or "empty" (none, or the empty text).
std::string serial_check(const std::vector<Candidate>& listed, std::size_t index);

// The --list line of a device: device_line, then " port=1-1.2 serial-check=ok".
std::string listed_line(const aps_device_info_t& device, const std::vector<Candidate>& listed,
                        std::size_t index);

// The --list --json document (schema 1) for the devices and their candidates, in one order.
std::string list_document(std::span<const aps_device_info_t> devices,
                          const std::vector<Candidate>& listed);

// Lists the attached devices, as lines or (`json`) as one document; returns the exit status:
// 0 when at least one labeler of a known kind is listed, 1 otherwise.
int list_attached_devices(const char* program, bool json);

}  // namespace prt
