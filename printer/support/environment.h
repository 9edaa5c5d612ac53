// SPDX-License-Identifier: LGPL-2.1-or-later
// The computer the archive is made on: its system, its kernel, the udev rules and the groups
// of the user running the command (their names, not the user's).
#pragma once

#include <string>

namespace support {

// /etc/os-release, else /usr/lib/os-release, else a line saying there is none.
std::string os_release_text();
// uname's sysname, release, version and machine, one a line.
std::string kernel_text();
// udev_rules_report on the rules directories as they are.
std::string udev_rules_text();
// The names of the process's groups, one a line (a group without a name: its number).
std::string group_names_text();

}  // namespace support
