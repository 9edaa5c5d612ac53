// SPDX-License-Identifier: LGPL-2.1-or-later
#include "standin_path.h"

namespace prn_aps {

const char* gebe_standin_path() {
    return QMR_GEBE_STANDIN_PATH;
}

}  // namespace prn_aps
