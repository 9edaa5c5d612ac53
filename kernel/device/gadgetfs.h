// SPDX-License-Identifier: LGPL-2.1-or-later
// The device side on gadgetfs: descriptors, ep0 replies and the two bulk endpoints.
#pragma once

#include <linux/usb/ch9.h>

#include <optional>
#include <string>

#include "profiles.h"

namespace kbed {

// An open file descriptor, closed when it goes.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Opens the controller file and writes the configuration and device descriptors: from then on
// the host sees the device. The returned descriptor is ep0.
Fd plug_in(const std::string& gadget_dir, const Identity& identity);

// Opens and configures one bulk endpoint (full speed, 64-byte packets).
Fd open_bulk_endpoint(const std::string& gadget_dir, std::uint8_t address);

// The string descriptor `index` (0: the language list), or nullopt when there is none.
std::optional<Bytes> string_descriptor(const Identity& identity, std::uint8_t index);

// Ends the current control request on ep0: the data stage of an IN request (a stall when there
// is no data), the status stage of an OUT request without data (a stall when refused).
void answer_in(int ep0, const usb_ctrlrequest& setup, const std::optional<Bytes>& data);
void answer_out(int ep0, bool accepted);

}  // namespace kbed
