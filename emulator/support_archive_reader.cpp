// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support_archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "support_archive.h"

namespace qmr::emu {
namespace {

using nlohmann::json;

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return out;
}

// A relative path of plain names: no empty, "." or ".." component.
bool plain_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    for (const std::string_view part : components(path)) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

// The member's name inside the archive's folder, or nullopt when it lies elsewhere. A folder
// entry of the folder itself gives "".
std::optional<std::string> member_name(std::string_view path, bool directory) {
    while (path.substr(0, 2) == "./") {
        path.remove_prefix(2);
    }
    if (directory && !path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (directory && path == support::kFolder) {
        return std::string();
    }
    if (path.size() <= support::kFolder.size() + 1 ||
        path.substr(0, support::kFolder.size()) != support::kFolder ||
        path[support::kFolder.size()] != '/') {
        return std::nullopt;
    }
    const std::string_view inside = path.substr(support::kFolder.size() + 1);
    if (!plain_relative(inside)) {
        return std::nullopt;
    }
    return std::string(inside);
}

bool hex_id(const json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 4) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<int> integer_in(const json& object, const char* key, int low, int high) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const auto value = found->get<std::int64_t>();
    if (value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<std::string> string_at(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool usb_node(std::string_view node, int bus, int device) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "/dev/bus/usb/%03d/%03d", bus, device);
    return node == expected;
}

std::string read_manifest(const std::string& text, SupportArchive& out) {
    const json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return "its manifest is not a JSON object";
    }
    if (string_at(manifest, "format") != std::string(support::kFormat)) {
        return "it is not a support archive of qmr-labeler-support";
    }
    const auto schema = integer_in(manifest, "schema", 1, 1 << 30);
    if (!schema) {
        return "its manifest has no valid schema number";
    }
    if (*schema > support::kSchema) {
        return "it was made with schema " + std::to_string(*schema) +
               ", newer than this replay reads (" + std::to_string(support::kSchema) + ")";
    }
    out.tool_version = string_at(manifest, "tool_version").value_or("");
    const auto masked = manifest.find("serials_masked");
    out.serials_masked = masked == manifest.end() || !masked->is_boolean() || masked->get<bool>();

    const auto device = manifest.find("device");
    if (device == manifest.end() || !device->is_object()) {
        return "its manifest names no device";
    }
    const auto vendor = device->find("vendor_id");
    const auto product = device->find("product_id");
    const auto bus = integer_in(*device, "bus", 1, 255);
    const auto address = integer_in(*device, "device", 1, 255);
    const auto node = string_at(*device, "node");
    if (vendor == device->end() || !hex_id(*vendor) || product == device->end() ||
        !hex_id(*product) || !bus || !address || !node || !usb_node(*node, *bus, *address)) {
        return "its manifest's device is incomplete (ids, bus, device and node)";
    }
    out.device = {string_at(*device, "kind").value_or(""),
                  vendor->get<std::string>(),
                  product->get<std::string>(),
                  *bus,
                  *address,
                  string_at(*device, "port").value_or(""),
                  *node};

    const auto recording = manifest.find("recording");
    if (recording == manifest.end() || recording->is_null()) {
        return {};
    }
    const auto arguments = recording->is_object() ? recording->find("arguments") : recording->end();
    const auto status =
        recording->is_object() ? integer_in(*recording, "exit_status", 0, 255) : std::nullopt;
    if (arguments == recording->end() || !arguments->is_array() || !status) {
        return "its recording has no arguments or exit status";
    }
    SupportArchive::Recording taken;
    taken.exit_status = *status;
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) {
            return "an argument of its recording is not a text";
        }
        taken.arguments.push_back(argument.get<std::string>());
    }
    out.recording = std::move(taken);
    return {};
}

// The entries of a description are separated by empty lines; each begins with its "P:".
struct DeviceLinks {
    std::string path;             // "sys/devices/..." inside the mocked tree
    std::set<std::string> links;  // the names of its "L:" lines
};

std::optional<std::string> link_problem(const DeviceLinks& device, std::string_view name,
                                        std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return "link " + std::string(name) + " points to an absolute path";
    }
    // The link's folder, counted from the mocked tree's root; the target may climb to the root
    // and not beyond it.
    auto depth = static_cast<long>(components(device.path).size() + components(name).size() - 1);
    for (const std::string_view part : components(target)) {
        if (part == "..") {
            if (--depth < 0) {
                return "link " + std::string(name) + " points outside the mocked tree";
            }
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string SupportArchive::member(std::string_view name) const {
    const auto found = members.find(name);
    return found == members.end() ? std::string() : found->second;
}

std::optional<std::string> description_problem(std::string_view description) {
    DeviceLinks device;
    int line_number = 0;
    while (!description.empty()) {
        const std::size_t end = description.find('\n');
        const std::string_view line = description.substr(0, end);
        description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
        ++line_number;
        const auto at = [&](const std::string& why) {
            return "line " + std::to_string(line_number) + " of the description: " + why;
        };
        if (line.empty()) {
            device = {};
            continue;
        }
        if (line.size() < 3 || line[1] != ':' || line[2] != ' ') {
            return at("not a umockdev record line");
        }
        const char kind = line[0];
        const std::string_view value = line.substr(3);
        if (kind == 'P') {
            if (value.substr(0, 9) != "/devices/" || !plain_relative(value.substr(1))) {
                return at("a device path outside /sys/devices");
            }
            device.path = "sys" + std::string(value);
            device.links.clear();
            continue;
        }
        if (kind == 'E') {
            continue;
        }
        if (device.path.empty()) {
            return at("a record before its device's P: line");
        }
        const std::size_t equals = value.find('=');
        const std::string_view name = value.substr(0, equals);
        if (!plain_relative(name)) {
            return at("the name " + std::string(name) + " leaves its device");
        }
        if (kind == 'L') {
            if (equals == std::string_view::npos) {
                return at("a link without a target");
            }
            if (auto problem = link_problem(device, name, value.substr(equals + 1))) {
                return at(*problem);
            }
            device.links.insert(std::string(name));
        } else if (kind == 'A' || kind == 'H') {
            // An attribute written through one of the device's links would land where it points.
            const auto parts = components(name);
            std::string prefix;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                prefix += (i == 0 ? "" : "/") + std::string(parts[i]);
                if (device.links.count(prefix) != 0) {
                    return at("the attribute " + std::string(name) + " goes through a link");
                }
            }
        } else if (kind != 'N' && kind != 'S') {
            return at("an unknown record type");
        }
    }
    return std::nullopt;
}

ArchiveResult read_support_archive(std::string_view bytes) {
    const auto fail = [](std::string why) { return ArchiveResult{std::nullopt, std::move(why)}; };
    ArchivePtr reader(archive_read_new());
    if (!reader) {
        return fail("cannot set up the archive reader");
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader.get());
        const bool gzip = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
                          static_cast<unsigned char>(bytes[1]) == 0x8B;
        return fail(std::string(gzip ? "the archive is damaged or truncated ("
                                     : "not a gzip-compressed tar archive (") +
                    (why != nullptr ? why : "unreadable") + ")");
    }
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        return fail("not a gzip-compressed tar archive");
    }
    SupportArchive out;
    std::size_t total = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            const char* why = archive_error_string(reader.get());
            return fail(std::string("the archive is damaged or truncated (") +
                        (why != nullptr ? why : "unreadable") + ")");
        }
        const char* raw_name = archive_entry_pathname(entry);
        const std::string_view path = raw_name != nullptr ? raw_name : "";
        if (archive_entry_hardlink(entry) != nullptr) {
            return fail("its member " + std::string(path) + " is a hard link: refused");
        }
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("its member " + std::string(path) +
                        " is not a regular file or a folder: refused");
        }
        const auto name = member_name(path, type == AE_IFDIR);
        if (!name) {
            return fail("its member " + std::string(path) + " lies outside the folder " +
                        std::string(support::kFolder) + "/: refused");
        }
        if (type == AE_IFDIR) {
            continue;
        }
        const la_int64_t declared = archive_entry_size(entry);
        if (declared < 0 || static_cast<std::uint64_t>(declared) > support::kMemberLimit) {
            return fail("its member " + std::string(path) + " is too large");
        }
        std::string content(static_cast<std::size_t>(declared), '\0');
        std::size_t filled = 0;
        while (filled < content.size()) {
            const la_ssize_t got =
                archive_read_data(reader.get(), content.data() + filled, content.size() - filled);
            if (got <= 0) {
                return fail("the archive is truncated in its member " + std::string(path));
            }
            filled += static_cast<std::size_t>(got);
        }
        total += content.size();
        if (total > support::kTotalLimit) {
            return fail("its members are too large together");
        }
        if (!out.members.emplace(*name, std::move(content)).second) {
            return fail("its member " + std::string(path) + " is there twice");
        }
    }
    const auto manifest = out.members.find(support::kManifest);
    if (manifest == out.members.end()) {
        return fail("it has no " + std::string(support::kManifest) +
                    ": not a support archive of qmr-labeler-support");
    }
    if (std::string why = read_manifest(manifest->second, out); !why.empty()) {
        return fail(why);
    }
    const auto description = out.members.find(support::kDescription);
    if (description == out.members.end()) {
        return fail("it has no device description (" + std::string(support::kDescription) + ")");
    }
    if (auto problem = description_problem(description->second)) {
        return fail(*problem);
    }
    // "N: bus/usb/001/005", alone or with the node's content after "=".
    const std::string node_line = "\nN: " + out.device.node.substr(5);
    const std::string text = "\n" + description->second + "\n";
    if (text.find(node_line + "\n") == std::string::npos &&
        text.find(node_line + "=") == std::string::npos) {
        return fail("its description has no device node " + out.device.node);
    }
    if (out.recording) {
        for (const std::string_view needed :
             {support::kIoctl, support::kStdout, support::kStderr}) {
            if (out.members.find(needed) == out.members.end()) {
                return fail("its recording has no " + std::string(needed));
            }
        }
    }
    return ArchiveResult{std::move(out), {}};
}

}  // namespace qmr::emu
