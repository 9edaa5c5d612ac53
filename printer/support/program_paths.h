// SPDX-License-Identifier: LGPL-2.1-or-later
// The programs the command runs: the tool beside it, as in the build tree and /usr/bin, and
// umockdev-record.
#pragma once

#include <optional>
#include <string>

namespace support {

// qmr-labeler beside this program when it is there and executable, else on PATH.
std::optional<std::string> labeler_tool_path();
// umockdev-record on PATH.
std::optional<std::string> umockdev_record_path();

}  // namespace support
