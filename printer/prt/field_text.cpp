// SPDX-License-Identifier: LGPL-2.1-or-later
#include "field_text.h"

#include <cstdio>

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

}  // namespace prt
