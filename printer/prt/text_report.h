// SPDX-License-Identifier: LGPL-2.1-or-later
// The operator's report: plain text on standard output, as the tool has always printed it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "prn_aps.h"
#include "report.h"

namespace prt {

class TextReport final : public Report {
  public:
    void say(std::string_view text) override;
    void found(const OpenedDevice& device) override;
    void not_found(gint32 vendor_id, gint32 product_id, bool searched) override;
    void no_device(NoDevice reason, const std::string& message,
                   const std::vector<Candidate>& candidates) override;
    void identity(const DeviceIdentity& identity) override;
    void operation(Operation operation, gint32 value) override;
    using Report::operation;
    void refused(Refusal reason, std::string_view message) override;
    void result(const OperationResult& result) override;
    void write_failed() override;
    void port_failure(std::string_view label, gint32 status) override;
    void finish(int status) override;
};

// --list's lines. A line, fields in this order, separated by one space, values never holding
// spaces:
//   bus=001 device=004 id=2aaf:5562 kind=PRT serial=PRT2024001 driver=usblp access=ok in-use=no
// kind: APS, PRT, GeBE or unknown; serial and driver: "-" when there is none, other bytes than
// printable ASCII, "\" and the space as \xHH; access: ok, denied, gone or an errno name;
// in-use: yes when another program holds interface 0. A last field "descriptor=<libusb error>"
// follows only when the device descriptor could not be read. listed_line adds two more at the
// end: port (the USB port path, "-" when unknown) and serial-check (ok, shared by another
// attached labeler, or empty).
std::string device_line(const aps_device_info_t& device);

// "ok", "shared" (another attached labeler carries it) or "empty" (none, or the empty text).
std::string serial_check(const std::vector<Candidate>& listed, std::size_t index);

// The --list line of a device: device_line, then " port=1-1.2 serial-check=ok".
std::string listed_line(const aps_device_info_t& device, const std::vector<Candidate>& listed,
                        std::size_t index);

// The lines of the listed devices (each of `listed`, with its entry in `devices`), each ended
// by a line feed; shared serials are found among `bus`, every device listed, which holds them
// all.
std::string listing_text(std::span<const aps_device_info_t> devices,
                         const std::vector<Candidate>& listed, const std::vector<Candidate>& bus);

}  // namespace prt
