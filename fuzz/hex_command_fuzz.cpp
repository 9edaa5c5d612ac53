// SPDX-License-Identifier: LGPL-2.1-or-later
// Hex command texts (the operator's --write and every command the tool builds): one byte per
// space-separated field, each the low byte of the field read in base 16.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "hex_exchange.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0;  // a command line cannot carry a NUL
    }
    const std::vector<guint8> bytes = prt::hex_command_bytes(text.c_str());
    const std::vector<std::string> fields = reference::split(text, " ");
    FUZZ_CHECK(bytes.size() == fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto expected = static_cast<std::uint8_t>(
            static_cast<std::uint64_t>(reference::to_int64(fields[i], 16)));
        FUZZ_CHECK(bytes[i] == expected);
    }
    return 0;
}
