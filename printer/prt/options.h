// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: GLib's option parser over the process-wide settings.
#pragma once

#include <glib.h>

namespace prt {

extern const GOptionEntry entries[];

// Fills the settings from argv. On failure prints the parser's message naming the program as
// invoked and returns FALSE. The built-in help ends the process itself.
gboolean parse_options(int argc, char** argv);

// Releases the texts the parser stored.
void free_options();

}  // namespace prt
