// SPDX-License-Identifier: LGPL-2.1-or-later
// The device side on FunctionFS: a gadget made through configfs on a chosen UDC (for a second
// device on dummy_hcd's second controller, where gadgetfs cannot serve), its one function's
// descriptors written to ep0, and the bulk endpoint files.
#pragma once

#include <linux/usb/ch9.h>

#include <string>

#include "gadgetfs.h"
#include "profiles.h"

namespace kbed {

// FunctionFS has the UDC driver number the endpoints (usb_ep_autoconfig): on dummy_hcd the first
// bulk IN endpoint becomes 0x81. Three spare bulk IN endpoints listed first take 0x81, 0x86 and
// 0x8b, so the labeler's own pair comes out as 0x02 and 0x82, and its endpoint files are these.
constexpr int kFfsEndpointOut = 4;
constexpr int kFfsEndpointIn = 5;

class FunctionFsGadget {
  public:
    // Makes the gadget (ids and strings of `identity`), mounts its FunctionFS instance and
    // writes the descriptors; leftovers of an earlier run on the same UDC are removed first.
    FunctionFsGadget(const std::string& udc, const Identity& identity);

    int ep0() const { return ep0_.get(); }
    // Binds the gadget to the UDC: from then on the host sees the device.
    void plug_in() const;
    // Opens endpoint file `index` (1-based, in descriptor order); `address` is what it has to be
    // on the bus: anything else is an error naming the address the UDC gave.
    Fd open_endpoint(int index, std::uint8_t address) const;

  private:
    std::string udc_;
    std::string gadget_;
    std::string mount_;
    Fd ep0_;
};

}  // namespace kbed
