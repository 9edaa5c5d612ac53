// SPDX-License-Identifier: LGPL-2.1-or-later
// Compiled with the tool's include paths by the layering check: it must fail, because only the
// port layer may reach libusb.
#include <libusb.h>

int main() {
    return libusb_init(nullptr);
}
