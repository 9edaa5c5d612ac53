// SPDX-License-Identifier: LGPL-2.1-or-later
// --list: one line per attached device of the labelers' vendors, on standard output, or one
// JSON document.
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

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "attached.h"
#include "prn_aps.h"
#include "report.h"
#include "request.h"
#include "selection.h"

namespace prt {

std::string device_line(const aps_device_info_t& device);

// "ok", "shared" (another attached labeler carries it) or "empty" (none, or the empty text).
std::string serial_check(const std::vector<Candidate>& listed, std::size_t index);

// The --list line of a device: device_line, then " port=1-1.2 serial-check=ok".
std::string listed_line(const aps_device_info_t& device, const std::vector<Candidate>& listed,
                        std::size_t index);

// What a run with the same options would do: the device it would open, or why none.
struct ListedChoice {
    std::optional<Candidate> chosen;
    std::optional<NoDevice> reason;
    std::string message;  // the operator's line of that reason
    std::vector<Candidate> candidates;
};

// The --list --json document (schema 1) for the devices and their candidates, in one order,
// with the choice a run would make. Shared serials are found among `bus`, all the listed
// devices (when empty, among `listed`).
std::string list_document(std::span<const aps_device_info_t> devices,
                          const std::vector<Candidate>& listed, const ListedChoice& choice = {},
                          const std::vector<Candidate>& bus = {});

// Lists the attached devices of `listing`, as lines or as one document. With --vendor,
// --device, --serial or --port only those that fit are listed, and the listing ends as the
// choice of a run would: an ambiguous or unfitting selector gets the run's line on standard
// error. Opens nothing. Returns the exit status: 0 when a run would find a labeler to open, 1
// otherwise.
int list_attached_devices(const char* program, const Listing& listing, const Request& request);

}  // namespace prt
