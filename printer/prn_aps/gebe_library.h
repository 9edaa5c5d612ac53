// SPDX-License-Identifier: LGPL-2.1-or-later
// The vendor library's five calls, loaded when a GeBE printer is first asked for, so the port
// layer runs without the library for the APS and PRT labelers.
#pragma once

#include <gebe_vendor_api.h>

namespace prn_aps {

struct GebeLibrary {
    decltype(&GeBEUSBPrinterGetAllPrinters) get_all_printers;
    decltype(&GeBEUSBPrinterOpenEx) open_ex;
    decltype(&GeBEUSBPrinterClose) close;
    decltype(&GeBEUSBPrinterWrite) write;
    decltype(&GeBEUSBPrinterRead) read;
};

// The library's calls, or nullptr when it cannot be loaded; the reason is then printed to
// standard error (once per process). The library is looked up by its soname first, so the
// maker's library wherever the dynamic loader finds it; failing that, our stand-in where it is
// installed. Once loaded it stays loaded: a status reader may be inside it
// while the process exits.
const GebeLibrary* gebe_library();

// Makes gebe_library() answer `calls` instead of loading anything (tests with a scripted
// library); nullptr goes back to loading.
void gebe_library_use(const GebeLibrary* calls);

}  // namespace prn_aps
