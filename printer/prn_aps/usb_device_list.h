// SPDX-License-Identifier: LGPL-2.1-or-later
// libusb's list of attached devices, owned: the list and its references go with the object.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <span>

namespace prn_aps {

class UsbDeviceList {
  public:
    UsbDeviceList() : count_(libusb_get_device_list(nullptr, &list_)) {}
    ~UsbDeviceList() {
        if (list_ != nullptr) {
            libusb_free_device_list(list_, 1);
        }
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;

    // libusb's error code when the bus could not be listed, else 0.
    int error() const { return count_ < 0 ? static_cast<int>(count_) : 0; }
    std::span<libusb_device* const> devices() const {
        return count_ > 0 ? std::span<libusb_device* const>(list_, static_cast<std::size_t>(count_))
                          : std::span<libusb_device* const>();
    }

  private:
    libusb_device** list_ = nullptr;
    ssize_t count_;
};

}  // namespace prn_aps
