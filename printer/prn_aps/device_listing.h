// SPDX-License-Identifier: LGPL-2.1-or-later
// The attached devices of the labelers' vendors, as the kernel already knows them: libusb's
// cached descriptors, sysfs, and the permissions of the device nodes. Nothing here opens a
// device or sends it anything.
#pragma once

#include <glib.h>

#include "prn_aps.h"

namespace prn_aps {

// APS_KIND_* for the identifiers; APS_KIND_UNKNOWN for another product of the same vendors.
gint32 device_kind(guint16 vendor, guint16 product);
bool labeler_vendor(guint16 vendor);

// APS_ACCESS_* for the errno of a failed access check on a device node (0: it passed).
gint32 access_from_errno(int error);

// See aps_list_devices.
gint32 list_devices(aps_device_info_t** devices);
void free_device_list(aps_device_info_t* devices, gint32 count);
// See aps_list_devices_with_ports.
gint32 list_devices_with_ports(aps_listed_device_t** devices);
void free_listed_devices(aps_listed_device_t* devices, gint32 count);

}  // namespace prn_aps
