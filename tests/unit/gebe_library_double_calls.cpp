// SPDX-License-Identifier: LGPL-2.1-or-later
// Hands the back-end the scripted double's five calls in place of the vendor library, before
// any test runs.
#include "gebe_library.h"

namespace {

const prn_aps::GebeLibrary kDouble{&GeBEUSBPrinterGetAllPrinters, &GeBEUSBPrinterOpenEx,
                                   &GeBEUSBPrinterClose, &GeBEUSBPrinterWrite, &GeBEUSBPrinterRead};

const bool kDoubleInstalled = [] {
    prn_aps::gebe_library_use(&kDouble);
    return true;
}();

}  // namespace
