// SPDX-License-Identifier: LGPL-2.1-or-later
#include "profiles.h"

#include <algorithm>
#include <array>

#include "labeler_families.h"

namespace kbed {
namespace {

// Plays the device side of three labelers, with settings.profile choosing which; a string other
// than aps or prt gets the GeBE behaviour. The constructor settles the identity once, then bulk
// packets go through on_packet and control requests through the two on_control methods. Packets
// are compared at their full length, so one packet must carry exactly one command. Readings,
// status polls and the setting mode with its width are remembered between calls, so the same
// packet can get a different answer later.
constexpr std::uint8_t kPrinterClass = 7;
constexpr std::uint8_t kVendorIn = 0xC1;   // device to host, vendor, interface
constexpr std::uint8_t kVendorOut = 0x41;  // host to device, vendor, interface
constexpr std::uint8_t kClassIn = 0xA1;    // device to host, class, interface
constexpr std::uint8_t kStatusRequest = 1;
constexpr std::uint8_t kResetRequest = 2;
constexpr std::uint8_t kGetDeviceId = 0;  // printer class: IEEE 1284 device id
constexpr std::uint8_t kBusy = 0x10;

// APS mechanism
const Bytes kIdentify{0x1B, 0x49};
const Bytes kReading{0x1D, 0x59};
const Bytes kReadingOnLabel{0x1D, 0x59, 0x40};
const Bytes kStartLabel{0x1D, 0x45};
const Bytes kAnswerInTwoPieces{0x1B, 0x76};
const Bytes kLongAnswer{0x10, 0x04, 0x01};
constexpr std::array<std::uint8_t, 2> kReadings{40, 200};
// 0x18 is 24 eighths, or 3 mm; the length is little endian, so 0xF4 0x01 is 0x01F4, 500 eighths,
// or 62.5 mm.
const Bytes kLabelResult{0x18, 0xF4, 0x01};  // gap 3 mm, length 62.5 mm, in eighths

// PRT printer
const Bytes kEnterSetting{0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
// The count 0x03 0x00 covers three bytes, of which two stand here; the third is the width digit
// that ends the packet.
const Bytes kWriteWidthPrefix{0x1D, 0x28, 0x45, 0x03, 0x00, 0x11, 0x01};
const Bytes kReadWidth{0x1D, 0x28, 0x45, 0x02, 0x00, 0x12, 0x01};
const Bytes kLeaveSetting{0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};
constexpr std::uint8_t kPrtIdentity = 0x49;

// GeBE printer
const Bytes kGebeStatus{0x1B, 0x6B};

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The size test must come first, as std::equal would read past the end of a shorter packet.
bool starts_with(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The identifiers the family table gives this kind.
template <qmr::Kind kind>
Identity identity_of_family() {
    static_assert(qmr::row_of_kind(kind) < qmr::kLabelerFamilies.size(),
                  "a labeler kind without a row in the family table");
    constexpr const qmr::LabelerFamily& family = qmr::family_row(kind);
    // What the table does not give keeps the struct's defaults: class 0xFF, endpoints 0x02 and
    // 0x82, and empty strings.
    Identity identity;
    identity.vendor_id = family.vendor_id;
    identity.product_id = family.product_id;
    return identity;
}

Identity identity_of(const Settings& settings) {
    Identity identity;
    if (settings.profile == "aps") {
        identity = identity_of_family<qmr::Kind::Aps>();
        identity.serial = "EMU0001";
    } else if (settings.profile == "prt") {
        identity = identity_of_family<qmr::Kind::Prt>();
        identity.manufacturer = "PRT";
        identity.product = "PRT LP-80";
        identity.serial = "PRT2024001";
    } else {
        identity = identity_of_family<qmr::Kind::Gebe>();
        identity.manufacturer = "GeBE";
        identity.product = "GeBE USB Printer";
        identity.serial = "GB2024-0042";
        identity.interface_class = kPrinterClass;
        identity.endpoint_out = 0x01;
        identity.endpoint_in = 0x81;
    }
    // Overrides come last so that they win over the profile's own values. The class also decides
    // whether on_control_in gives a device id, whatever the profile.
    identity.interface_class = settings.interface_class.value_or(identity.interface_class);
    identity.serial = settings.serial.value_or(identity.serial);
    return identity;
}

// Two length bytes (big endian, counting themselves), then the text.
Bytes device_id(const Identity& identity) {
    const std::string text = "MFG:" + identity.manufacturer + ";MDL:" + identity.product + ";";
    // For the GeBE defaults the text has 30 characters, so the length is 32 and the answer starts
    // 0x00 0x20.
    const std::size_t length = text.size() + 2;
    Bytes answer{static_cast<std::uint8_t>(length >> 8U), static_cast<std::uint8_t>(length)};
    answer.insert(answer.end(), text.begin(), text.end());
    return answer;
}

}  // namespace

Profile::Profile(const Settings& settings)
    : settings_(settings), identity_(identity_of(settings)) {}

std::vector<Piece> Profile::on_packet(const Bytes& packet) {
    if (settings_.profile == "aps") {
        return aps_answer(packet);
    }
    if (settings_.profile == "prt") {
        return prt_answer(packet);
    }
    if (packet == kGebeStatus) {
        return {{{0x80}, 0}};
    }
    return {};
}

std::vector<Piece> Profile::aps_answer(const Bytes& packet) {
    if (packet == kIdentify) {
        // The name takes 10 characters and the padding 8, so the firmware text starts at offset
        // 18.
        return {{ascii("APS MRS-TP" + std::string(8, ' ') + settings_.firmware), 0}};
    }
    if (packet == kReading || packet == kReadingOnLabel) {
        // The first query gets 40 and each later one 200, because the index stops at the last
        // entry. Both reading commands share the counter, and starting a label does not reset it.
        const std::size_t index = std::min(readings_given_++, kReadings.size() - 1);
        return {{{kReadings.at(index)}, 0}};
    }
    // kReadingOnLabel also has three bytes and this prefix, so it has to be matched before this
    // branch. The byte is echoed, not stored.
    if (packet.size() == 3 && starts_with(packet, kReading)) {
        return {{{0x00, packet[2]}, 0}};  // the threshold now held
    }
    if (packet == kStartLabel) {
        // Makes the device busy again for the next busy_polls status requests.
        status_polls_ = 0;
        return {{kLabelResult, 0}};
    }
    if (packet == kAnswerInTwoPieces) {
        // The 5 ms pause is well within the 100 ms of silence that ends aps_read_new, so a reader
        // should gather all three bytes.
        return {{{0x01, 0xAB}, 0}, {{0xFF}, 5}};
    }
    if (packet == kLongAnswer) {
        // Parentheses give 40 equal bytes; braces would make a vector of two.
        return {{Bytes(40, 0x11), 0}, {Bytes(40, 0x22), 5}};
    }
    return {};
}

std::vector<Piece> Profile::prt_answer(const Bytes& packet) {
    if (packet.size() == 3 && packet[0] == 0x1D && packet[1] == kPrtIdentity) {
        switch (packet[2]) {
            case 0x42:
                return {{ascii(identity_.manufacturer), 0}};
            case 0x43:
                return {{ascii(identity_.product), 0}};
            case 0x41:
                return {{ascii(settings_.firmware), 0}};
            case 0x44:
                return {{ascii(identity_.serial), 0}};
            default:
                return {};
        }
    }
    if (packet == kEnterSetting) {
        in_setting_mode_ = true;
        return {{{'1'}, 0}};
    }
    if (packet.size() == kWriteWidthPrefix.size() + 1 && starts_with(packet, kWriteWidthPrefix)) {
        // Outside setting mode the write is swallowed without a reply, just as an accepted one is,
        // so only reading the width back tells them apart.
        if (in_setting_mode_) {
            // '3' is stored as 3 and kReadWidth adds '0' again. The value outlives setting mode,
            // but reading it needs the mode.
            width_ = static_cast<std::uint8_t>(packet.back() - '0');
        }
        return {};
    }
    if (packet == kReadWidth && in_setting_mode_) {
        return {{{0x12, 0x01, static_cast<std::uint8_t>('0' + width_)}, 0}};
    }
    if (packet == kLeaveSetting) {
        in_setting_mode_ = false;
    }
    return {};
}

std::optional<Bytes> Profile::on_control_in(std::uint8_t type, std::uint8_t request) {
    if (type == kVendorIn && request == kStatusRequest && settings_.profile == "aps") {
        // The count is compared before it grows: with busy_polls at 2, polls one and two return
        // 0x10 and the third returns 0.
        const bool busy = status_polls_++ < settings_.busy_polls;
        return Bytes{busy ? kBusy : std::uint8_t{0}};
    }
    if (type == kClassIn && request == kGetDeviceId && identity_.interface_class == kPrinterClass) {
        return device_id(identity_);
    }
    return std::nullopt;
}

bool Profile::on_control_out(std::uint8_t type, std::uint8_t request) const {
    // Accepting the reset changes no state; the poll and reading counters run on.
    return type == kVendorOut && request == kResetRequest && settings_.profile == "aps";
}

}  // namespace kbed
