// SPDX-License-Identifier: LGPL-2.1-or-later
/* Our stand-in for the GeBE printer maker's USB printer control library. It implements the
 * calls the port layer expects of the maker's library, declared by the port layer in
 * gebe_vendor_api.h; this header adds only how the stand-in answers them.
 *
 * Printers are the maker's devices, known by their vendor and product ids, that have an
 * interface of class 7 (printer); they are listed in bus order, and a listing opens no other
 * device. A printer's name is its product string ("vvvv:pppp" without one) and its serial
 * number is empty without one; both are the strings the kernel read when the printer arrived,
 * and are asked of the printer itself only where sysfs does not show it. A listing replaces
 * the one GeBEUSBPrinterOpenEx picks from, and leaves the slots after the last printer
 * untouched. GeBEUSBPrinterOpenEx opens the printer of the slot asked for and no other device.
 * Handles are small positive integers; GeBEUSBPrinterOpenEx gives 0 when the slot no longer
 * carries the given printer, and libusb's (negative) error when opening or claiming it failed.
 * A kernel driver bound to the printer interface is detached, and stays detached.
 * GeBEUSBPrinterClose is non-zero when the handle was open: transfers other
 * threads have in flight on it end as failures, and it returns once they have, with the
 * printer released. GeBEUSBPrinterWrite is non-zero when the printer took all the bytes, and
 * stores the bytes taken also on failure. GeBEUSBPrinterRead is non-zero also when nothing came
 * within the time-out, and 0 when the printer failed or is gone. Every call may come from any
 * thread, also on the same handle at once. */
#ifndef GEBEUSBCONTROL_H
#define GEBEUSBCONTROL_H

#include "gebe_vendor_api.h"

#endif /* GEBEUSBCONTROL_H */
