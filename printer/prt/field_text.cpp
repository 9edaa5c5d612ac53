// SPDX-License-Identifier: LGPL-2.1-or-later
#include "field_text.h"

#include <cstdio>
#include <cstring>

#include "labeler_families.h"

namespace prt {
namespace {

bool safe_byte(unsigned char byte) {
    return byte > ' ' && byte < 0x7F && byte != '\\';
}

}  // namespace

std::string field_value(const char* text) {
    if (text == nullptr || *text == '\0') {
        return "-";
    }
    std::string value;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (safe_byte(byte)) {
            value += *c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            value += escaped;
        }
    }
    return value;
}

std::string access_name(const aps_device_info_t& device) {
    switch (device.access) {
        case APS_ACCESS_OK:
            return "ok";
        case APS_ACCESS_DENIED:
            return "denied";
        case APS_ACCESS_GONE:
            return "gone";
        default: {
            const char* name = strerrorname_np(device.access_errno);
            return name != nullptr ? name : "errno-" + std::to_string(device.access_errno);
        }
    }
}

std::string kind_name(gint32 kind) {
    return std::string(qmr::kind_name(static_cast<qmr::Kind>(kind)));
}

}  // namespace prt
