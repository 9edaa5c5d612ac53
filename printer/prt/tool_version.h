// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's version, as the build names it (--version, the metrics' build_info).
#pragma once

namespace prt {

inline constexpr const char* kVersion = QMR_LABELER_VERSION;

}  // namespace prt
