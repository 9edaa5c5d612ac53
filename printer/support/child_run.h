// SPDX-License-Identifier: LGPL-2.1-or-later
// One program run to its end, standard input from /dev/null, what it printed kept.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace support {

struct ChildRun {
    bool started = false;
    std::string error;     // why it did not start
    int exit_status = -1;  // its exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// argv[0] is a path. `environment`: variables set for the child on top of this process's;
// `removed`: variables of this process's the child does not get.
ChildRun run_child(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment = {},
                   const std::vector<std::string>& removed = {});

}  // namespace support
