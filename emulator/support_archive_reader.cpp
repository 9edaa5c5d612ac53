// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support_archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <utility>

#include "support_archive.h"

namespace qmr::emu {
namespace {

using nlohmann::json;

// Far more members than an archive of qmr-labeler-support has; headers alone cost time.
constexpr std::size_t kMostEntries = 256;

// Goes through a std::string because g_strescape needs a terminating NUL, which a string_view does
// not promise. With no exceptions given, control characters, quotes, backslashes and non-ASCII
// bytes all come back as escapes, so a newline in a name turns into the two characters \n. GLib
// allocated the result, hence the copy and g_free.
std::string printable(std::string_view text) {
    gchar* escaped = g_strescape(std::string(text).c_str(), nullptr);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// Lets the unique_ptr release the reader, so every early return in read_support_archive frees it
// without a call of its own.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Splits at each slash and keeps empty parts between slashes: "a//b" gives "a", "" and "b", which
// is how plain_relative notices a doubled slash. The parts are views into the given path and must
// not outlive its text.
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
    // The empty path needs its own test: it has no components, so the loop below would accept it.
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
    // Tar archives made from "." name their members "./folder/file"; the prefix is dropped,
    // however often it is repeated, so both spellings give the same member name.
    while (path.substr(0, 2) == "./") {
        path.remove_prefix(2);
    }
    // Tar writes folder entries with a slash at the end. It is removed only for them, so that the
    // folder itself compares equal to kFolder.
    if (directory && !path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (directory && path == support::kFolder) {
        return std::string();
    }
    // The length is tested first: it keeps the index of the slash in range and demands at least
    // one character after it. The slash test refuses a sibling whose name merely begins with the
    // folder's name.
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

// Exactly four lowercase digits: "1a2b" passes, "1A2B" and "0x1a" do not. The type test must come
// before get_ref, which throws on a value that is not a string.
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

// Missing, not an integer (5.0 counts as a float) and out of range all give nullopt. The bounds
// are included.
std::optional<int> integer_in(const json& object, const char* key, int low, int high) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // Compared as 64 bits before narrowing, so a large number cannot wrap into the range. An
    // unsigned number too big for int64 turns negative here and falls below low, which is 0 or 1
    // in every call.
    const auto value = found->get<std::int64_t>();
    if (value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// A missing key and a value of another type look the same to the caller, which either refuses the
// archive or falls back with value_or.
std::optional<std::string> string_at(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The node must be spelled exactly as its numbers give it: bus 1 and device 5 need
// "/dev/bus/usb/001/005". With both numbers at most 255, the text has 20 characters and fits the
// buffer.
bool usb_node(std::string_view node, int bus, int device) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "/dev/bus/usb/%03d/%03d", bus, device);
    return node == expected;
}

// Returns why the manifest is refused, or an empty string on success. It fills out as it goes, so
// after a refusal out may be half filled and must be dropped, as read_support_archive does.
std::string read_manifest(const std::string& text, SupportArchive& out) {
    // The last argument turns exceptions off: a syntax error gives a discarded value, tested on
    // the next line.
    const json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return "its manifest is not a JSON object";
    }
    // string_at gives an optional, and an empty one is unequal to any string, so a missing format
    // is refused here too.
    if (string_at(manifest, "format") != std::string(support::kFormat)) {
        return "it is not a support archive of qmr-labeler-support";
    }
    // The upper bound is far above kSchema on purpose of the messages: a newer schema gets through
    // to the test below, which names both numbers, instead of being called invalid.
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
    // Only an explicit boolean false counts as unmasked. A missing key, or a text such as "false",
    // leaves the value true.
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
    // The order matters: each iterator is compared with end(), and each optional tested, before it
    // is dereferenced further right.
    if (vendor == device->end() || !hex_id(*vendor) || product == device->end() ||
        !hex_id(*product) || !bus || !address || !node || !usb_node(*node, *bus, *address)) {
        return "its manifest's device is incomplete (ids, bus, device and node)";
    }
    // An aggregate without field names: the values must stay in the order in which
    // SupportArchive::Device declares its fields.
    out.device = {string_at(*device, "kind").value_or(""),
                  vendor->get<std::string>(),
                  product->get<std::string>(),
                  *bus,
                  *address,
                  string_at(*device, "port").value_or(""),
                  *node};

    // A recording is optional. Absent or null is a success that leaves out.recording unset, and
    // read_support_archive then asks for no recording members.
    const auto recording = manifest.find("recording");
    if (recording == manifest.end() || recording->is_null()) {
        return {};
    }
    // For a recording that is not an object, end() and nullopt stand in for the missing keys, so
    // the one test below covers that case as well.
    const auto arguments = recording->is_object() ? recording->find("arguments") : recording->end();
    const auto status =
        recording->is_object() ? integer_in(*recording, "exit_status", 0, 255) : std::nullopt;
    if (arguments == recording->end() || !arguments->is_array() || !status) {
        return "its recording has no arguments or exit status";
    }
    // Built apart and moved into out only after every argument has passed, so out.recording is
    // never set to a partial list.
    SupportArchive::Recording taken;
    taken.exit_status = *status;
    for (const auto& argument : *arguments) {
        if (!argument.is_string()) {
            return "an argument of its recording is not a text";
        }
        const auto& argument_text = argument.get_ref<const std::string&>();
        // A replay runs the tool with these: it must never write a file the archive names.
        if (argument_text == "--output" || argument_text.rfind("--output=", 0) == 0) {
            return "its recording writes a file (--output), which a replay does not do";
        }
        taken.arguments.push_back(argument_text);
    }
    out.recording = std::move(taken);
    return {};
}

}  // namespace

// Returns a copy. A missing member and an empty file give the same result; code that must tell
// them apart searches members itself, as read_support_archive does. The map's std::less<> allows
// the lookup by string_view.
std::string SupportArchive::member(std::string_view name) const {
    const auto found = members.find(name);
    return found == members.end() ? std::string() : found->second;
}

namespace {

// What umockdev makes of one description entry, as paths inside its tree.
struct Entry {
    int line = 0;
    std::string dir;  // "sys/devices/..."
    std::optional<std::string> subsystem;
    std::optional<std::string> devname;  // without /dev/
    std::optional<std::string> majmin;
    std::vector<std::pair<std::string, int>> files;  // attributes and the node, with their lines
    std::vector<std::pair<std::string, int>> links;
    std::vector<std::tuple<std::string, std::string, int>> targets;  // a link, where it points
};

// Judges a single component and is stricter than plain_relative: slashes, spaces and anything but
// ASCII letters, digits and the five listed marks are refused. The GLib test does not depend on
// the locale.
bool plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        if (!(g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '+')) {
            return false;
        }
    }
    return true;
}

// Takes the value by copy because it cuts off an escaped line end, the two characters backslash
// and n, before looking at it. "189:4" passes with or without that ending; "189", "189:" and
// "189:4:1" fail. The colon test must come first, since the substr calls rely on a real position.
bool device_number(std::string value) {
    if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\\n") == 0) {
        value.resize(value.size() - 2);
    }
    const std::size_t colon = value.find(':');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 10 &&
               std::all_of(part.begin(), part.end(), [](char c) { return g_ascii_isdigit(c); });
    };
    return colon != std::string::npos && digits(std::string_view(value).substr(0, colon)) &&
           digits(std::string_view(value).substr(colon + 1));
}

// Where a link points, read from the folder it is in: "outside" when it is absolute or climbs
// above the tree's root, "through" when it goes through another link on the way.
std::optional<std::string> target_problem(const std::string& folder, std::string_view target,
                                          const std::set<std::string>& links) {
    if (target.empty() || target.front() == '/') {
        return "outside";
    }
    // Starts with the folder's components and walks the target step by step. From "sys/devices/a",
    // the target "../../../x" empties the list and ends at "x", still inside; one more ".." finds
    // it empty and is "outside".
    std::vector<std::string> parts;
    for (const std::string_view part : components(folder)) {
        parts.emplace_back(part);
    }
    const auto joined = [&]() {
        std::string out;
        for (const auto& part : parts) {
            out += (out.empty() ? "" : "/") + part;
        }
        return out;
    };
    const auto steps = components(target);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string_view step = steps[i];
        if (step == "..") {
            if (parts.empty()) {
                return "outside";
            }
            parts.pop_back();
        } else if (!step.empty() && step != ".") {
            parts.emplace_back(step);
            // The last step is exempt: a link may point at another link, but may not pass through
            // one, since ".." after a link would lead somewhere else than this walk by names
            // assumes.
            if (i + 1 < steps.size() && links.count(joined()) != 0) {
                return "through";
            }
        }
    }
    return std::nullopt;
}

std::string line_problem(int line, const std::string& why) {
    return "line " + std::to_string(line) + " of the description: " + why;
}

// Every file and link umockdev would make, none of them twice, none inside another's place, no
// path through a link, and every link's target inside the tree: what umockdev writes then stays
// in its tree, and nothing it asserts can fail.
std::optional<std::string> placement_problem(const std::vector<Entry>& entries) {
    std::map<std::string, int> leaves;  // files and links, with the line that makes them
    std::set<std::string> links;
    std::set<std::string> folders;
    // Records every folder above the path, and the path too when itself is set: "a/b/c" adds "a"
    // and "a/b", and "a/b/c" only for a device's own folder.
    const auto add_folders = [&](const std::string& path, bool itself) {
        const auto parts = components(path);
        std::string prefix;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            prefix += (i == 0 ? "" : "/") + std::string(parts[i]);
            if (i + 1 < parts.size() || itself) {
                folders.insert(prefix);
            }
        }
    };
    // False when the path is already taken, whether by a file or a link; every caller then refuses
    // the description.
    const auto add_leaf = [&](const std::string& path, int line, bool link) -> bool {
        add_folders(path, false);
        if (link) {
            links.insert(path);
        }
        return leaves.emplace(path, line).second;
    };
    // Two devices in different folders can still share a subsystem and a last path component,
    // which the check of full paths would not notice.
    std::set<std::pair<std::string, std::string>> listed;  // subsystem, device name
    for (const Entry& entry : entries) {
        if (!entry.subsystem) {
            return line_problem(entry.line, "a device without its SUBSYSTEM");
        }
        add_folders(entry.dir, true);
        const std::string name = entry.dir.substr(entry.dir.rfind('/') + 1);
        if (!listed.emplace(*entry.subsystem, name).second) {
            return line_problem(entry.line, "a second device " + name + " of " + *entry.subsystem);
        }
        // These two count as made for each device, so an attribute record named "uevent" or a link
        // record named "subsystem" clashes with them and is reported as made twice.
        if (!add_leaf(entry.dir + "/uevent", entry.line, false) ||
            !add_leaf(entry.dir + "/subsystem", entry.line, true)) {
            return line_problem(entry.line, "the device " + entry.dir + " is there twice");
        }
        if (entry.devname && entry.majmin) {
            std::string node_info = *entry.devname;
            // Slashes become underscores: "bus/usb/001/005" gives "bus_usb_001_005". Names that
            // differ only in this way, such as "a/b" and "a_b", share one entry and are refused.
            std::replace(node_info.begin(), node_info.end(), '/', '_');
            if (!add_leaf("dev/.node/" + node_info, entry.line, true)) {
                return line_problem(entry.line, "a second device node /dev/" + *entry.devname);
            }
        }
        for (const auto& [path, line] : entry.files) {
            if (!add_leaf(path, line, false)) {
                return line_problem(line, path + " is made twice");
            }
        }
        for (const auto& [path, line] : entry.links) {
            if (!add_leaf(path, line, true)) {
                return line_problem(line, path + " is made twice");
            }
        }
    }
    // Needs the folders of all entries, so it waits until the loop is done: a later device can
    // turn an earlier one's file or link into a folder.
    for (const auto& [path, line] : leaves) {
        if (folders.count(path) != 0) {
            return line_problem(line, path + " would be a folder as well");
        }
    }
    for (const auto& folder : folders) {
        if (links.count(folder) != 0) {
            return line_problem(leaves.at(folder), "a path goes through the link " + folder);
        }
    }
    // Comes last because target_problem needs the full set of links, including those declared
    // after the one being checked. It also relies on the check of leaves against folders: the
    // folder it starts from is then known not to pass through a link.
    for (const Entry& entry : entries) {
        for (const auto& [path, target, line] : entry.targets) {
            if (const auto problem =
                    target_problem(path.substr(0, path.rfind('/')), target, links)) {
                return line_problem(line,
                                    "the link " + path +
                                        (*problem == "outside" ? " points outside the mocked tree"
                                                               : " points through a link"));
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Reads the text line by line into entries and stops at the first bad record; nullopt means no
// problem. Checks on a single record happen here, while clashes between records are left to
// placement_problem at the end.
std::optional<std::string> description_problem(std::string_view description) {
    std::vector<Entry> entries;
    int line_number = 0;
    bool in_entry = false;
    while (!description.empty()) {
        const std::size_t end = description.find('\n');
        const std::string_view line = description.substr(0, end);
        description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
        ++line_number;
        const auto at = [&](const std::string& why) { return line_problem(line_number, why); };
        // An empty line closes the current device, so the next record must be a P: line. Several
        // in a row do no harm.
        if (line.empty()) {
            in_entry = false;
            continue;
        }
        // Demanding three characters also keeps the indexing and substr(3) in range. The value may
        // still be empty; the checks for each record type deal with that.
        if (line.size() < 3 || line[1] != ':' || line[2] != ' ') {
            return at("not a umockdev record line");
        }
        const char kind = line[0];
        const std::string_view value = line.substr(3);
        if (kind == 'P') {
            if (in_entry) {
                return at("a second P: line in one device");
            }
            if (value.substr(0, 9) != "/devices/" || !plain_relative(value.substr(1))) {
                return at("a device path outside /sys/devices");
            }
            for (const std::string_view part : components(value.substr(1))) {
                if (!plain_name(part)) {
                    return at("the device path " + std::string(value) + " has an odd name");
                }
            }
            Entry entry;
            entry.line = line_number;
            // The value begins with a slash, so "/devices/x" becomes "sys/devices/x", relative to
            // the root of the mocked tree like every other path kept here.
            entry.dir = "sys" + std::string(value);
            entries.push_back(std::move(entry));
            in_entry = true;
            continue;
        }
        if (!in_entry) {
            return at("a record before its device's P: line");
        }
        // in_entry is true only after a push_back, so back() exists, and the reference is used no
        // longer than this line's record.
        Entry& entry = entries.back();
        const std::size_t equals = value.find('=');
        // Splits at the first "=", so later ones stay in rest. Without one, find gives npos, the
        // whole value becomes the name and rest is empty.
        const std::string name(value.substr(0, equals));
        const std::string rest(equals == std::string_view::npos ? "" : value.substr(equals + 1));
        switch (kind) {
            case 'E':
                if (name == "SUBSYSTEM") {
                    if (entry.subsystem || !plain_name(rest)) {
                        return at("a SUBSYSTEM that is no plain name, or a second one");
                    }
                    entry.subsystem = rest;
                } else if (name == "DEVNAME") {
                    // The prefix test comes first: substr(5) would throw on a text shorter than
                    // five characters.
                    if (rest.substr(0, 5) != "/dev/" || !plain_relative(rest.substr(5))) {
                        return at("a DEVNAME outside /dev");
                    }
                    entry.devname = rest.substr(5);
                }
                break;
            case 'A':
            case 'H':
                if (!plain_relative(name)) {
                    return at("the attribute " + name + " leaves its device");
                }
                if (name == "dev") {
                    // An H: record is refused for "dev" whatever it holds, because only an A:
                    // value is read as MAJOR:MINOR text. The name must be exactly "dev"; "sub/dev"
                    // is an ordinary attribute.
                    if (kind == 'H' || !device_number(rest)) {
                        return at("a device number that is not MAJOR:MINOR");
                    }
                    entry.majmin = rest;
                }
                entry.files.emplace_back(entry.dir + "/" + name, line_number);
                break;
            case 'L':
                if (!plain_relative(name) || equals == std::string_view::npos) {
                    return at("the link " + name + " leaves its device or has no target");
                }
                // The path is kept twice: in links for the checks of place, and in targets
                // together with where it points, which is resolved only once all links are known.
                entry.links.emplace_back(entry.dir + "/" + name, line_number);
                entry.targets.emplace_back(entry.dir + "/" + name, rest, line_number);
                break;
            case 'N':
                if (!plain_relative(name)) {
                    return at("the node " + name + " leaves /dev");
                }
                // Only the name before "=" makes a path; the node's content after it is not
                // examined here.
                entry.files.emplace_back("dev/" + name, line_number);
                break;
            case 'S':
                // Uses the whole value, not name: an S: record has no content part, so an "=" in
                // it belongs to the path.
                if (!plain_relative(value)) {
                    return at("the node link " + std::string(value) + " leaves /dev");
                }
                entry.links.emplace_back("dev/" + std::string(value), line_number);
                break;
            default:
                return at("an unknown record type");
        }
    }
    return placement_problem(entries);
}

// Runs in two stages: first all members are read into memory under the limits, then the manifest,
// description and recording are checked against each other. Any failure gives a result with an
// error and no archive, never a partial one.
ArchiveResult read_support_archive(std::string_view bytes) {
    const auto fail = [](std::string why) { return ArchiveResult{std::nullopt, std::move(why)}; };
    ArchivePtr reader(archive_read_new());
    if (!reader) {
        return fail("cannot set up the archive reader");
    }
    // Only gzip and tar are enabled, so libarchive tries no other compression or format on the
    // input.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader.get());
        // The first two bytes of gzip data choose the message: with them the file was meant as
        // gzip and is damaged, without them it is something else.
        const bool gzip = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
                          static_cast<unsigned char>(bytes[1]) == 0x8B;
        return fail(std::string(gzip ? "the archive is damaged or truncated ("
                                     : "not a gzip-compressed tar archive (") +
                    (why != nullptr ? why : "unreadable") + ")");
    }
    // libarchive also opens a tar that is not compressed, so a successful open does not prove
    // gzip.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        return fail("not a gzip-compressed tar archive");
    }
    SupportArchive out;
    std::size_t total = 0;
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // Counted before the status is looked at, folders included: the 256th entry is still
        // accepted and the 257th is refused.
        if (++entries > kMostEntries) {
            return fail("it has more than " + std::to_string(kMostEntries) + " members");
        }
        if (status != ARCHIVE_OK) {
            const char* why = archive_error_string(reader.get());
            return fail(std::string("the archive is damaged or truncated (") +
                        (why != nullptr ? why : "unreadable") + ")");
        }
        const char* raw_name = archive_entry_pathname(entry);
        const std::string_view name_in_archive = raw_name != nullptr ? raw_name : "";
        // Shown as text a terminal prints plainly, whatever bytes the name has.
        const std::string path = printable(name_in_archive);
        // Tested apart from the type, since a hard link in a tar can be reported as a regular
        // file.
        if (archive_entry_hardlink(entry) != nullptr) {
            return fail("its member " + std::string(path) + " is a hard link: refused");
        }
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("its member " + std::string(path) +
                        " is not a regular file or a folder: refused");
        }
        // Judges the raw name, not the escaped path, which serves only for messages.
        const auto name = member_name(name_in_archive, type == AE_IFDIR);
        if (!name) {
            return fail("its member " + std::string(path) + " lies outside the folder " +
                        std::string(support::kFolder) + "/: refused");
        }
        if (type == AE_IFDIR) {
            continue;
        }
        // The limit is applied to the size in the header, before that much memory is allocated.
        // The sign is tested first, because a negative size would become huge in the cast.
        const la_int64_t declared = archive_entry_size(entry);
        if (declared < 0 || static_cast<std::uint64_t>(declared) > support::kMemberLimit) {
            return fail("its member " + std::string(path) + " is too large");
        }
        std::string content(static_cast<std::size_t>(declared), '\0');
        std::size_t filled = 0;
        // One call may deliver less than asked for, so it repeats until the declared size is
        // reached. Zero means the data ended early and a negative value is an error; both refuse
        // the archive.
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
        // emplace keeps the first member and reports the second, so a repeated name is refused
        // rather than replaced. "./" in front makes no difference, as member_name has removed it.
        if (!out.members.emplace(*name, std::move(content)).second) {
            return fail("its member " + std::string(path) + " is there twice");
        }
    }
    // Looked up only after the loop, so the order of members in the archive does not matter.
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
    // The added line breaks let the first and the last line match like any other. Together with
    // the "\n" or "=" after the name they force a match of the whole name, so "001/005" is not
    // found in "001/0051".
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
