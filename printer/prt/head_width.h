// SPDX-License-Identifier: LGPL-2.1-or-later
// The PRT printer's print-head width (code 0: 56 mm, any other: 80 mm).
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "prn_aps.h"
#include "report.h"

namespace prt {

// Revision 16 gets the custom width command alone; from 17 on the width is also written in the
// setting mode, read back and reported.
// Sets the print-head width code `width` (0 or 1) as firmware revision `f_revision` allows.
OperationResult go_set_width(aps_handle_usb_t port, gint32 width, gint32 f_revision);
// Reads the print-head width in the setting mode without writing it (revision 17 or later;
// older firmware gets nothing sent). The result line names the width, or says it is unknown;
// the result fails when the printer refused the setting mode or named no width.
OperationResult go_read_width(aps_handle_usb_t port, gint32 f_revision);

// An answer buffer as text: up to its first zero byte, never past the buffer; "" for none.
std::string answer_text(const guint8* answer);
// The width code in a read-back answer of which `received` bytes came; none when the answer
// did not reach the code's byte.
std::optional<gint32> read_back_code(const guint8* answer, gint32 received);

}  // namespace prt
