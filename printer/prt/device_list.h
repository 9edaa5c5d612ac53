// --list: one line per attached device of the labelers' vendors, on standard output.
//
// Line format (fields in this order, separated by one space, values never contain spaces):
//   bus=001 device=004 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=usblp access=ok in-use=no
// kind: APS, PRT, GeBE or unknown; serial and driver: "-" when there is none, other bytes than
// printable ASCII, "\" and the space as \xHH; access: ok, denied, gone or an errno name;
// in-use: yes when another program holds interface 0. A last field "descriptor=<libusb error>"
// follows only when the device descriptor could not be read.
#pragma once

#include <string>

#include "prn_aps.h"

namespace prt {

std::string device_line(const aps_device_info_t& device);

// A text as one field value: "-" when absent or empty, unsafe bytes as \xHH.
std::string field_value(const char* text);

// Lists the attached devices; returns the exit status: 0 when at least one labeler of a known
// kind is listed, 1 otherwise.
int list_attached_devices(const char* program);

}  // namespace prt
