// SPDX-License-Identifier: LGPL-2.1-or-later
/* A library with the vendor library's soname and only one of its five calls. */
int GeBEUSBPrinterClose(int handle);

int GeBEUSBPrinterClose(int handle) {
    return handle > 0;
}
