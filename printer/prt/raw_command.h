// SPDX-License-Identifier: LGPL-2.1-or-later
// The operator's own hex command (--write) and the device's answer.
#pragma once

#include <glib.h>

#include <string>

#include "prn_aps.h"
#include "report.h"

namespace prt {

OperationResult go_write(aps_handle_usb_t port, const gchar* text);

}  // namespace prt
