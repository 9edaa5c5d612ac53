#include "device_list.h"

#include <cstdio>
#include <cstring>
#include <span>

namespace prt {
namespace {

const char* kind_name(gint32 kind) {
    switch (kind) {
        case APS_KIND_APS:
            return "APS";
        case APS_KIND_PRT:
            return "PRT";
        case APS_KIND_GEBE:
            return "GeBE";
        default:
            return "unknown";
    }
}

std::string access_name(const aps_device_info_t& device) {
    switch (device.access) {
        case APS_ACCESS_OK:
            return "ok";
        case APS_ACCESS_DENIED:
            return "denied";
        case APS_ACCESS_GONE:
            return "gone";
        default: {
            const char* name = strerrorname_np(device.access_errno);
            return name != nullptr ? name : "errno-" + std::to_string(device.access_errno);
        }
    }
}

bool safe_byte(unsigned char byte) {
    return byte > ' ' && byte < 0x7F && byte != '\\';
}

// Frees the port layer's list however the listing ends.
class DeviceList {
  public:
    DeviceList() : count_(aps_list_devices(&devices_)) {}
    ~DeviceList() { aps_free_device_list(devices_, count_); }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    bool failed() const { return count_ < 0; }
    std::span<const aps_device_info_t> devices() const {
        return count_ > 0
                   ? std::span<const aps_device_info_t>(devices_, static_cast<std::size_t>(count_))
                   : std::span<const aps_device_info_t>();
    }

  private:
    aps_device_info_t* devices_ = nullptr;
    gint32 count_;
};

}  // namespace

std::string field_value(const char* text) {
    if (text == nullptr || *text == '\0') {
        return "-";
    }
    std::string value;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (safe_byte(byte)) {
            value += *c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            value += escaped;
        }
    }
    return value;
}

std::string device_line(const aps_device_info_t& device) {
    char head[64];
    std::snprintf(head, sizeof head, "bus=%03u device=%03u id=%04x:%04x kind=", device.bus_number,
                  device.device_address, device.idVendor, device.idProduct);
    std::string line = std::string(head) + kind_name(device.kind);
    line += " serial=" + field_value(device.serial);
    line += " driver=" + field_value(device.driver);
    line += " access=" + access_name(device);
    line += device.held ? " in-use=yes" : " in-use=no";
    if (device.descriptor_error != 0) {
        line += std::string(" descriptor=") + aps_usb_error_name(device.descriptor_error);
    }
    return line;
}

int list_attached_devices(const char* program) {
    const DeviceList list;
    if (list.failed()) {
        std::fprintf(stderr, "%s: the USB devices cannot be listed\n", program);
        return 1;
    }
    bool labeler = false;
    for (const aps_device_info_t& device : list.devices()) {
        std::printf("%s\n", device_line(device).c_str());
        labeler = labeler || device.kind != APS_KIND_UNKNOWN;
    }
    if (!labeler) {
        std::fprintf(stderr, "%s: no labeler is attached\n", program);
    }
    return labeler ? 0 : 1;
}

}  // namespace prt
