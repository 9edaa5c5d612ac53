// SPDX-License-Identifier: LGPL-2.1-or-later
// How each emulated labeler answers, apart from gadgetfs so the behaviour reads on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kbed {

using Bytes = std::vector<std::uint8_t>;

// One piece of an answer, written on bulk IN `delay_ms` after the previous piece was taken.
struct Piece {
    Bytes bytes;
    int delay_ms = 0;
};

struct Identity {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string manufacturer;  // empty: no string descriptor
    std::string product;
    std::string serial;
    std::uint8_t interface_class = 0xFF;
    std::uint8_t endpoint_out = 0x02;
    std::uint8_t endpoint_in = 0x82;
};

struct Settings {
    std::string profile;  // aps, prt or gebe
    std::string firmware;
    std::optional<std::uint8_t> interface_class;
    std::optional<std::string> serial;  // the USB serial number and the one the device reports
    int busy_polls = 2;
};

// A device's state and answers. Called from one thread at a time.
class Profile {
  public:
    explicit Profile(const Settings& settings);

    const Identity& identity() const { return identity_; }
    // The answer to one bulk OUT packet; empty for none.
    std::vector<Piece> on_packet(const Bytes& packet);
    // The data stage of a vendor or class IN request; nullopt stalls it.
    std::optional<Bytes> on_control_in(std::uint8_t type, std::uint8_t request);
    // Whether a vendor or class OUT request without data is accepted.
    bool on_control_out(std::uint8_t type, std::uint8_t request) const;

  private:
    std::vector<Piece> aps_answer(const Bytes& packet);
    std::vector<Piece> prt_answer(const Bytes& packet);

    Settings settings_;
    Identity identity_;
    std::size_t readings_given_ = 0;
    int status_polls_ = 0;
    bool in_setting_mode_ = false;
    std::uint8_t width_ = 0;
};

}  // namespace kbed
