// SPDX-License-Identifier: LGPL-2.1-or-later
#include "environment.h"

#include <glib.h>
#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "system_files.h"
#include "udev_rules_order.h"

namespace support {
namespace {

// A directory that does not resolve stands for itself.
std::string resolved_or_as_is(const std::string& path) {
    return real_path(path).value_or(path);
}

// Reads one rules directory. If it resolves to the same place as an earlier one, as
// /lib/udev/rules.d does where /lib links to /usr/lib, only same_as is filled in, so no file is
// listed twice.
RulesDirectory read_rules_directory(const std::string& path,
                                    const std::vector<RulesDirectory>& earlier) {
    RulesDirectory directory;
    directory.path = path;
    const std::string real = resolved_or_as_is(path);
    for (const RulesDirectory& before : earlier) {
        if (resolved_or_as_is(before.path) == real) {
            directory.same_as = before.path;
            return directory;
        }
    }
    using Dir = std::unique_ptr<GDir, decltype(&g_dir_close)>;
    const Dir dir(g_dir_open(path.c_str(), 0, nullptr), &g_dir_close);
    // A directory that is missing or cannot be opened is reported with no names, not as an error.
    if (!dir) {
        return directory;
    }
    while (const gchar* name = g_dir_read_name(dir.get())) {
        if (!g_str_has_suffix(name, ".rules")) {
            continue;
        }
        directory.names.emplace_back(name);
        const std::string file = path + "/" + name;
        // Null for anything but a symbolic link. The link's own text is compared, so only a direct
        // link to /dev/null counts as masking; the name stays in names as well.
        g_autofree gchar* target = g_file_read_link(file.c_str(), nullptr);
        if (target != nullptr && g_strcmp0(target, "/dev/null") == 0) {
            directory.masked_names.emplace_back(name);
        }
    }
    // GLib returns directory entries in no particular order; sorting makes the report repeatable.
    std::sort(directory.names.begin(), directory.names.end());
    return directory;
}

}  // namespace

std::string os_release_text() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (std::optional<std::string> text = file_text(path)) {
            return *text;
        }
    }
    return "none: neither /etc/os-release nor /usr/lib/os-release can be read\n";
}

std::string kernel_text() {
    struct utsname names = {};
    if (::uname(&names) != 0) {
        return "unknown: uname failed\n";
    }
    return std::string("sysname: ") + names.sysname + "\nrelease: " + names.release +
           "\nversion: " + names.version + "\nmachine: " + names.machine + "\n";
}

// The order of the paths matters: each directory is compared only with those already read, so the
// earlier path is the one that keeps the file names.
std::string udev_rules_text() {
    std::vector<RulesDirectory> directories;
    for (const char* path :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        directories.push_back(read_rules_directory(path, directories));
    }
    // Stays unset when kLabelerRules is not among the rules in effect, so the report is given the
    // text only of a file that applies.
    std::optional<std::string> content;
    for (const RuleFile& rule : rules_in_effect(directories)) {
        if (rule.name == kLabelerRules) {
            content = file_text(rule.directory + "/" + rule.name);
        }
    }
    return udev_rules_report(directories, content);
}

std::string group_names_text() {
    // The effective group goes first because POSIX leaves open whether getgroups includes it; the
    // search below then keeps it from appearing twice.
    std::vector<gid_t> groups{::getegid()};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, more.data());
        // The second call may return fewer groups than were counted, or fail with -1; the list is
        // cut to what was really filled in, in the worst case leaving the effective group alone.
        more.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        for (const gid_t gid : more) {
            if (std::find(groups.begin(), groups.end(), gid) == groups.end()) {
                groups.push_back(gid);
            }
        }
    }
    std::string text;
    for (const gid_t gid : groups) {
        const struct group* entry = ::getgrgid(gid);
        // The name is copied at once because the next getgrgid call may overwrite the entry. A gid
        // of 1234 without an entry gives the line "1234".
        text += (entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid)) + "\n";
    }
    return text;
}

}  // namespace support
