// SPDX-License-Identifier: LGPL-2.1-or-later
// Independent reference conversions the fuzz targets compare the tool's parsers with. They are
// written from the rules the operators and devices rely on, not from the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline int digit_value(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < base ? v : -1;
}

// A leading-blank, sign, optional 0x (base 16), digits conversion that saturates to the
// 64-bit range.
inline std::int64_t to_int64(const std::string& text, int base) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (base == 16 && i + 1 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        digit_value(text[i + 2], 16) >= 0) {
        i += 2;
    }
    unsigned __int128 magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && digit_value(text[i], base) >= 0; ++i) {
        magnitude = magnitude * static_cast<unsigned>(base) +
                    static_cast<unsigned>(digit_value(text[i], base));
        if (magnitude > (static_cast<unsigned __int128>(1) << 64)) {
            overflow = true;
            magnitude = static_cast<unsigned __int128>(1) << 64;
        }
    }
    if (negative) {
        if (overflow || magnitude > (static_cast<unsigned __int128>(1) << 63)) {
            return INT64_MIN;
        }
        return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
    }
    if (overflow || magnitude > static_cast<unsigned __int128>(INT64_MAX)) {
        return INT64_MAX;
    }
    return static_cast<std::int64_t>(magnitude);
}

inline std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// Cut at every occurrence of `separator`, left to right; the empty text has no field.
inline std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> fields;
    if (text.empty()) {
        return fields;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

}  // namespace reference
