// SPDX-License-Identifier: LGPL-2.1-or-later
#include "text_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "field_text.h"
#include "result_lines.h"

namespace prt {
namespace {

// Prints a run's facts as plain text on standard output, and builds the lines of the device
// listing. The report in use is a global pointer that starts at the static text report and is
// switched by set_report; callers reach it through report(). Methods whose facts have no place in
// the text do nothing. The listing functions only return strings, built up from device_line to
// listing_text. put writes by length, so a view needs no terminating zero.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The identity texts end at their first zero byte, as printf's %s would end them.
std::string c_text(std::string_view text) {
    // Without a zero byte find returns npos and substr keeps the whole text; "AB", a zero byte and
    // "C" give "AB".
    return std::string(text.substr(0, text.find('\0')));
}

// Has static lifetime, so set_report can fall back to it at any point of the run.
TextReport text_report;
Report* current = &text_report;

}  // namespace

Report& report() {
    return *current;
}

void set_report(Report* installed) {
    // Only the pointer is kept, not ownership: an installed report must live until another call
    // replaces it.
    current = installed != nullptr ? installed : &text_report;
}

void TextReport::say(std::string_view text) {
    put(text);
}

void TextReport::found(const OpenedDevice& device) {
    std::printf("\nFound device at %04x:%04x.\n", static_cast<unsigned>(device.vendor_id),
                static_cast<unsigned>(device.product_id));
}

void TextReport::not_found(gint32 vendor_id, gint32 product_id, bool searched) {
    // After a search no single device was meant, so the identifiers are left out.
    if (searched) {
        std::printf("\nNo labeler devices found!\n\n");
    } else {
        std::printf("\nDevice not found at %04x:%04x.\n", static_cast<unsigned>(vendor_id),
                    static_cast<unsigned>(product_id));
    }
}

void TextReport::no_device(NoDevice /*reason*/, const std::string& /*message*/,
                           const std::vector<Candidate>& /*candidates*/) {
    // The operator reads the reason on standard error, where the run wrote it.
}

// Each line appears only if its field is present, so a device that answered nothing yields just
// the closing blank line.
void TextReport::identity(const DeviceIdentity& identity) {
    if (identity.unknown_vendor) {
        std::printf("\tUnknown vendor id <%04x>.\n",
                    static_cast<unsigned>(*identity.unknown_vendor));
    }
    if (identity.manufacturer) {
        std::printf("\tManufacturer: %s\n", c_text(*identity.manufacturer).c_str());
    }
    if (identity.device_name) {
        std::printf("\tDevice: %s\n", c_text(*identity.device_name).c_str());
    }
    // The line needs major and revision; only a missing minor is filled in, as 0. Major 1 and
    // revision 16 without a minor print 1.0.16 with three fields and 1.16 with two.
    if (const auto& firmware = identity.firmware;
        firmware && firmware->major && firmware->revision) {
        if (identity.three_fields) {
            std::printf("\tFirmware: %d.%d.%d\n", *firmware->major, firmware->minor.value_or(0),
                        *firmware->revision);
        } else {
            std::printf("\tFirmware: %d.%d\n", *firmware->major, *firmware->revision);
        }
    }
    if (identity.serial_number) {
        std::printf("\tSerial number: %s\n", c_text(*identity.serial_number).c_str());
    }
    std::printf("\n");
}

// Prints nothing: the text reader learns of the operation from the narrative passed to say.
void TextReport::operation(Operation /*operation*/, gint32 /*value*/) {}

void TextReport::refused(Refusal /*reason*/, std::string_view message) {
    put(message);
}

// The order is fixed: ready-made lines, then the answer bytes, then the width verdict.
void TextReport::result(const OperationResult& result) {
    for (const std::string& line : result.lines) {
        put(line);
    }
    if (result.answer) {
        std::fputs(
            answer_line(result.answer->data(), static_cast<gint32>(result.answer->size())).c_str(),
            stdout);
    }
    // The verdict hangs on the width asked for. A result with only width_read_back set, as from a
    // plain read, prints no width line here.
    if (result.width_requested) {
        std::fputs(width_result_line(*result.width_requested, result.width_read_back).c_str(),
                   stdout);
    }
}

void TextReport::write_failed() {
    std::fputs("**USB write failed!", stdout);
}

void TextReport::port_failure(std::string_view /*label*/, gint32 /*status*/) {}

void TextReport::finish(int /*status*/) {}

std::string device_line(const aps_device_info_t& device) {
    char head[64];
    // Bus and device are padded to three digits, so bus 1, device 3 reads "bus=001 device=003".
    std::snprintf(head, sizeof head, "bus=%03u device=%03u id=%04x:%04x kind=", device.bus_number,
                  device.device_address, device.idVendor, device.idProduct);
    std::string line = std::string(head) + kind_name(device.kind);
    line += " serial=" + field_value(device.serial);
    line += " driver=" + field_value(device.driver);
    line += " access=" + access_name(device);
    line += device.held ? " in-use=yes" : " in-use=no";
    // The descriptor field is present only after an error, so a line without it means the code was
    // 0.
    if (device.descriptor_error != 0) {
        line += std::string(" descriptor=") + aps_usb_error_name(device.descriptor_error);
    }
    return line;
}

std::string serial_check(const std::vector<Candidate>& listed, std::size_t index) {
    // Tested first because serial_shared returns false for an empty serial, which would otherwise
    // be shown as "ok".
    if (serial_empty(listed[index])) {
        return "empty";
    }
    return serial_shared(listed, index) ? "shared" : "ok";
}

// The index must be the position of this same device in the vector: port and serial check come
// from there, the other fields from the device.
std::string listed_line(const aps_device_info_t& device, const std::vector<Candidate>& listed,
                        std::size_t index) {
    const Candidate& candidate = listed[index];
    return device_line(device) +
           " port=" + field_value(candidate.port ? candidate.port->c_str() : nullptr) +
           " serial-check=" + serial_check(listed, index);
}

std::string listing_text(std::span<const aps_device_info_t> devices,
                         const std::vector<Candidate>& listed, const std::vector<Candidate>& bus) {
    std::string text;
    // Entry i of devices and entry i of listed must describe the same device, and devices must be
    // at least as long.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Whether a serial is shared is a fact of the whole bus, not of what is shown.
        const auto at = std::find_if(bus.begin(), bus.end(), [&](const Candidate& c) {
            return c.bus == listed[i].bus && c.device == listed[i].device;
        });
        // The position in bus, not in listed: if the only device shown is third on the bus, i is 0
        // and index is 2. Each listed device must also be in bus, because listed_line uses the
        // index unchecked.
        const std::size_t index = static_cast<std::size_t>(at - bus.begin());
        text += listed_line(devices[i], bus, index);
        text += '\n';
    }
    return text;
}

}  // namespace prt
