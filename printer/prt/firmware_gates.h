// SPDX-License-Identifier: LGPL-2.1-or-later
// The firmware revisions an operation needs, each written once: the run's refusals and the
// operations themselves ask here.
#pragma once

#include <glib.h>

namespace prt {

// PRT: the print-head width command (--head); older firmware has the option refused.
inline constexpr gint32 kHeadWidthFirstRevision = 16;
// PRT: the width also written in the printer's setting mode, read back and reported.
inline constexpr gint32 kHeadWidthReadBackFirstRevision = 17;
// APS: the sensor calibration (--calibrate) exists on these two revisions only; the later one
// also takes a reading on a label and stores the threshold.
inline constexpr gint32 kCalibrationOneReadingRevision = 36;
inline constexpr gint32 kCalibrationTwoReadingRevision = 37;

inline bool head_width_available(gint32 revision) {
    return revision >= kHeadWidthFirstRevision;
}

inline bool head_width_read_back(gint32 revision) {
    return revision >= kHeadWidthReadBackFirstRevision;
}

inline bool aps_calibration_available(gint32 revision) {
    return revision == kCalibrationOneReadingRevision || revision == kCalibrationTwoReadingRevision;
}

}  // namespace prt
