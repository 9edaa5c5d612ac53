// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_sysfs.h"

#include <glib.h>

#include <charconv>

namespace prn_aps {
namespace {

// Finds a device's sysfs directory from its bus and device numbers and reads facts from it.
// sysfs_device_dir compares the numbers that number_attribute parses out of sysfs_attribute's
// text. The directory it returns is what sysfs_attribute and sysfs_interface_driver take. Whatever
// cannot be opened, read or parsed becomes nullopt.
std::optional<unsigned> number_attribute(const std::string& dir, const char* name) {
    const std::optional<std::string> text = sysfs_attribute(dir, name);
    if (!text) {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* begin = text->data();
    const char* end = begin + text->size();
    // from_chars accepts no leading blanks, so " 12" would fail without this loop.
    while (begin != end && *begin == ' ') {
        ++begin;
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The number must fill the whole text: "12x" and an empty text are both refused.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string base_name(const std::string& path) {
    g_autofree gchar* name = g_path_get_basename(path.c_str());
    // The return value is copied out before g_autofree releases the name.
    return name;
}

}  // namespace

std::optional<std::string> sysfs_device_dir(const std::string& root, unsigned bus,
                                            unsigned address) {
    const std::string devices = root + "/bus/usb/devices";
    g_autoptr(GDir) dir = g_dir_open(devices.c_str(), 0, nullptr);
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // GLib owns the name and may overwrite it at the next read, so it is used only within one
    // pass.
    for (const gchar* name = g_dir_read_name(dir); name != nullptr && !found;
         name = g_dir_read_name(dir)) {
        // Interfaces ("1-4:1.0") are listed beside the devices.
        if (std::string_view(name).find(':') != std::string_view::npos) {
            continue;
        }
        const std::string path = devices + "/" + name;
        // An empty optional equals no number, so an entry with an unreadable attribute is passed
        // over.
        if (number_attribute(path, "busnum") == bus &&
            number_attribute(path, "devnum") == address) {
            found = path;
        }
    }
    return found;
}

std::optional<std::string> sysfs_attribute(const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
        return std::nullopt;
    }
    std::string text(contents, length);
    // Takes off one line feed at most; other white space stays part of the value.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> sysfs_interface_driver(const std::string& device_dir, int interface) {
    // Interface directories are named "<device>:<configuration>.<interface>"; only those of
    // the active configuration exist.
    const std::string prefix = base_name(device_dir) + ":";
    const std::string suffix = "." + std::to_string(interface);
    g_autoptr(GDir) dir = g_dir_open(device_dir.c_str(), 0, nullptr);
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> driver;
    for (const gchar* name = g_dir_read_name(dir); name != nullptr && !driver;
         name = g_dir_read_name(dir)) {
        const std::string_view entry(name);
        // For device "1-4" and interface 0, "1-4:1.0" fits. The length test demands something
        // between prefix and suffix, so "1-4:.0" does not, and the dot in the suffix keeps
        // interface 10 from passing as 0.
        if (!entry.starts_with(prefix) || !entry.ends_with(suffix) ||
            entry.size() <= prefix.size() + suffix.size()) {
            continue;
        }
        const std::string link = device_dir + "/" + name + "/driver";
        // The kernel makes "driver" a symbolic link to the driver's directory, so the last part of
        // its target is the name. With no driver bound there is no link, and the result stays
        // nullopt.
        g_autofree gchar* target = g_file_read_link(link.c_str(), nullptr);
        if (target != nullptr) {
            driver = base_name(target);
        }
    }
    return driver;
}

}  // namespace prn_aps
