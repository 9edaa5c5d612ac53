// SPDX-License-Identifier: LGPL-2.1-or-later
// Byte commands written as hex text ("1d 54"), sent over the bulk channel, and their answers.
#pragma once

#include <glib.h>

#include <cstddef>
#include <vector>

#include "prn_aps.h"

namespace prt {

inline constexpr std::size_t kAnswerSize = 64;

// One byte per space-separated field: the field read as a base-16 integer (sign, 0x prefix and
// leading blanks accepted, reading stops at the first non-digit, no digit gives 0), low 8 bits.
std::vector<guint8> hex_command_bytes(const gchar* text);

// Sends `data` (when given) and, with `wait`, gathers the answer. Returns a zero-filled
// kAnswerSize-byte answer buffer the caller g_free()s, or NULL when nothing was waited for or
// a port call failed. A failed write prints "**USB write failed!" with no line feed.
guint8* write_data(aps_handle_usb_t port, const gchar* data, gboolean wait);

// TRUE for APS_OK; otherwise logs the status under `msg` in the "PRT" log domain.
gboolean test_aps_ret(gint32 aps_ret, const gchar* msg);

}  // namespace prt
