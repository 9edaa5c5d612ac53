// SPDX-License-Identifier: LGPL-2.1-or-later
// The firmware revisions an operation needs, from the family table: the run's refusals and the
// operations themselves ask here.
#pragma once

#include <glib.h>

#include "labeler_families.h"

namespace prt {

constexpr const qmr::FirmwareGates& gates_of(qmr::Kind kind) {
    return qmr::family_row(kind).gates;
}
static_assert(qmr::row_of_kind(qmr::Kind::Aps) < qmr::kLabelerFamilies.size() &&
              qmr::row_of_kind(qmr::Kind::Prt) < qmr::kLabelerFamilies.size());

// PRT: the print-head width command (--head); older firmware has the option refused.
inline constexpr gint32 kHeadWidthFirstRevision = gates_of(qmr::Kind::Prt).head_width;
// PRT: the width also written in the printer's setting mode, read back and reported.
inline constexpr gint32 kHeadWidthReadBackFirstRevision =
    gates_of(qmr::Kind::Prt).head_width_read_back;
// APS: the sensor calibration (--calibrate) exists on these two revisions only; the later one
// also takes a reading on a label and stores the threshold.
inline constexpr gint32 kCalibrationOneReadingRevision =
    gates_of(qmr::Kind::Aps).calibration_one_reading;
inline constexpr gint32 kCalibrationTwoReadingRevision =
    gates_of(qmr::Kind::Aps).calibration_two_readings;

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
