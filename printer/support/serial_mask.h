// SPDX-License-Identifier: LGPL-2.1-or-later
// Serial numbers out of a support archive. A replay must still find the labeler it was made
// on, so every serial number gets one mask, the same in every member, of the same byte length,
// and every form the serial takes on the way (UTF-16 in a string descriptor, udev's sanitised
// property, the tool's escaped field, hex) is replaced by the same form of the mask.
//
// A secret of kSubstringLength bytes or more is replaced wherever it occurs; a shorter one only
// where it is a whole value (an attribute, a property, a JSON field, an argument, an IN buffer,
// a string descriptor, the text of a "Serial number:" line, the serial field of a --list line,
// a metrics series' serial and serial_hex labels), so that a short serial such as "1" does not
// eat into other data. Nothing here does I/O.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

inline constexpr std::size_t kSubstringLength = 4;

// One text of a secret and what replaces it, of the same length.
struct MaskedForm {
    std::string secret;
    std::string mask;
    bool anywhere = false;  // also as a substring (the secret is long enough)
};

struct MaskedSerial {
    std::string secret;  // the raw bytes
    std::string mask;    // ASCII, "XXXXXXX1"
    // In a string descriptor: the secret as the kernel reads it (its UTF-16LE form), absent for
    // a secret that is no valid UTF-8.
    std::optional<MaskedForm> utf16;
    // In udev's ID_SERIAL properties: the secret as udev sanitises it, absent when nothing of it
    // is left.
    std::optional<MaskedForm> sanitised;
    // In what the tool prints: the secret as it writes it in a line, in JSON, in hex, and as the
    // bytes of an answer ("0x50 0x31").
    std::vector<MaskedForm> printed;
};

class MaskTable {
  public:
    // No secrets: every function below returns its input (--keep-serials).
    MaskTable() = default;

    // The masks of `secrets` (duplicates and empty texts left out), numbered in their order;
    // nullopt when some length has more secrets than masks fit in it (more than 62 secrets of
    // one byte).
    static std::optional<MaskTable> of(const std::vector<std::string>& secrets);

    const std::vector<MaskedSerial>& serials() const { return serials_; }
    bool empty() const { return serials_.empty(); }
    // The mask of a secret; nullopt for a text that is no secret.
    std::optional<std::string> mask_of(std::string_view secret) const;

  private:
    std::vector<MaskedSerial> serials_;
};

// udev's form of a text in a property (ID_SERIAL_SHORT): surrounding whitespace dropped, each
// run of whitespace one '_', then every byte outside [0-9A-Za-z#+-.:=@_] and of valid UTF-8
// sequences '_'.
std::string udev_sanitised(std::string_view text);
// The UTF-16LE bytes of a UTF-8 text; nullopt for invalid UTF-8.
std::optional<std::string> utf16le(std::string_view utf8);

// Where secrets are found besides the listing: the serial attributes of umockdev-record's
// description (decoded, without the attribute's line feed; not a root hub's, whose "serial" is
// the host controller's bus address), and the identity serials a run printed (its lines
// "\tSerial number: TEXT", or serial_number_hex in its JSON document).
std::vector<std::string> description_serials(std::string_view description);
std::vector<std::string> printed_serials(std::string_view run_stdout);

// umockdev-record's description: A: values (decoded, masked, escaped again), E: values (the
// raw forms, and udev's sanitised one in the ID_SERIAL and ID_USB_SERIAL properties) and S:
// links; every other line, and every line without a secret, is left byte for byte.
std::string mask_description(const MaskTable& table, std::string_view description);
// umockdev-record --ioctl's trace: the buffers of the reaped URBs (raw bytes and UTF-16LE),
// written back in the letter case they came in; every other line is left as it is. A chain of IN
// URBs, each written one space deeper than the one before as its child (a gathering read), is
// masked over its joined data, so that a serial split between its URBs is found too.
std::string mask_ioctl_trace(const MaskTable& table, std::string_view trace);
// What a run printed. A JSON document as the tool writes it is masked as a document (each
// serial, serial_number and its _hex as whole values, as in mask_listing) and written again in
// the tool's form; other text line by line.
std::string mask_text(const MaskTable& table, std::string_view text);
// The --list --json document: each serial with its serial_hex (and serial_number with
// serial_number_hex), and every other text.
nlohmann::ordered_json mask_listing(const MaskTable& table, const nlohmann::ordered_json& listing);
// The tool's arguments: one equal to a secret, and --serial=SECRET.
std::vector<std::string> mask_arguments(const MaskTable& table,
                                        const std::vector<std::string>& arguments);

}  // namespace support
