#include "gebe_backend.h"

#include "prn_aps.h"

namespace prn_aps {

// The vendor library is not linked in yet: no GeBE printer ever opens, exactly as when none
// is attached, so close and write are never reached with a GeBE record.
saps_handle_usb* gebe_open(gint32 /*vendor_id*/, gint32 /*product_id*/) {
    return nullptr;
}

gint32 gebe_close(saps_handle_usb* /*port*/) {
    return APS_OK;
}

gint32 gebe_write(saps_handle_usb* /*port*/, const guint8* /*buf*/, gint32 /*size*/) {
    return APS_WRITE_FAILED;
}

}  // namespace prn_aps
