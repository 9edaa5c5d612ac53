// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: GLib's option parser over the option table's storage (settings.h).
#pragma once

#include <glib.h>

#include <optional>

#include "request.h"

namespace prt {

extern const GOptionEntry entries[];

// The request argv makes; the parser's storage is released again. On failure prints the
// parser's message naming the program as invoked and returns nullopt. The built-in help ends
// the process itself.
std::optional<Request> parse_options(int argc, char** argv);

// A --vendor/--device text as a 32-bit identifier (base 16, low 32 bits).
gint32 hex_identifier(const gchar* text);

}  // namespace prt
