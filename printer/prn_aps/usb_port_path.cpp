// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_port_path.h"

#include <glib.h>

#include <charconv>

#include "usb_sysfs.h"

namespace prn_aps {
namespace {

constexpr unsigned kMaxNumber = 255;
constexpr int kMaxPorts = 7;

// One number of a port path, without sign or leading zero; advances `text` past it.
bool take_number(std::string_view& text) {
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto length = static_cast<std::size_t>(stop - text.data());
    if (error != std::errc() || length == 0 || text[0] == '0' || value > kMaxNumber) {
        return false;
    }
    text.remove_prefix(length);
    return true;
}

}  // namespace

bool valid_port_path(std::string_view text) {
    if (!take_number(text) || text.empty() || text[0] != '-') {
        return false;
    }
    text.remove_prefix(1);
    for (int ports = 1; ports <= kMaxPorts; ++ports) {
        if (!take_number(text)) {
            return false;
        }
        if (text.empty()) {
            return true;
        }
        if (text[0] != '.') {
            return false;
        }
        text.remove_prefix(1);
    }
    return false;
}

std::optional<std::string> format_port_path(unsigned bus, std::span<const std::uint8_t> ports) {
    std::string path = std::to_string(bus);
    char separator = '-';
    for (const std::uint8_t port : ports) {
        path += separator;
        path += std::to_string(port);
        separator = '.';
    }
    // Only what aps_valid_port_path accepts, so a listed path can be handed back to the layer.
    return valid_port_path(path) ? std::optional<std::string>(path) : std::nullopt;
}

std::optional<std::string> device_port_path(const std::string& root, unsigned bus,
                                            unsigned address) {
    const std::optional<std::string> dir = sysfs_device_dir(root, bus, address);
    if (!dir) {
        return std::nullopt;
    }
    g_autofree gchar* name = g_path_get_basename(dir->c_str());
    if (!valid_port_path(name)) {
        return std::nullopt;  // a root hub ("usb1"), or a name this layer does not know
    }
    return std::string(name);
}

std::optional<std::string> device_serial(const std::string& root, unsigned bus, unsigned address) {
    const std::optional<std::string> dir = sysfs_device_dir(root, bus, address);
    if (!dir) {
        return std::nullopt;
    }
    return sysfs_attribute(*dir, "serial");
}

}  // namespace prn_aps
