// SPDX-License-Identifier: LGPL-2.1-or-later
#include "serial_mask.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "field_text.h"
#include "json_values.h"
#include "metrics_text.h"

namespace support {
namespace {

using Forms = std::vector<const MaskedForm*>;

// Replaces serial numbers with numbered masks in umockdev descriptions, ioctl traces, printed
// text, JSON documents and argument lists. description_serials and printed_serials find the
// secrets, and MaskTable::of gives each distinct one a mask of its own byte length, together with
// the masks of its UTF-16, udev and printed forms. The mask functions then only read that table,
// so a serial has the same mask across the texts. Long serials are replaced wherever they occur;
// short ones only as a whole value or between known bounds, because a text like "1" may mean
// anything else.
constexpr std::string_view kDigits62 =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The k-th mask of `length` bytes: 'X's ending in k, in decimal while it fits, else in base 62.
std::optional<std::string> numbered_mask(unsigned k, std::size_t length) {
    std::string digits = std::to_string(k);
    // For k = 12 and length 5 the mask is "XXX12". For length 1 the decimal text is too long and
    // base 62 gives "C". From k = 62 on, base 62 needs two digits, so a one-byte serial has no
    // mask left.
    if (digits.size() > length) {
        digits.clear();
        const auto base = static_cast<unsigned>(kDigits62.size());
        for (unsigned rest = k; rest > 0; rest /= base) {
            digits.insert(digits.begin(), kDigits62[rest % base]);
        }
        if (digits.size() > length) {
            return std::nullopt;
        }
    }
    return std::string(length - digits.size(), 'X') + digits;
}

// The tool's forms of a text: as a field of its lines, in its JSON, in hex, as answer bytes.
std::vector<std::string> printed_texts(const std::string& raw) {
    // The text is dumped as a JSON string to get the library's escapes, and the two quotes are cut
    // off below. The replace handler keeps dump from throwing on bytes that are not UTF-8.
    const std::string json = nlohmann::json(prt::valid_utf8(raw))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string answer;
    for (const char c : raw) {
        char byte[8];
        // Byte by byte, "P1" becomes "0x50 0x31".
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(c));
        answer += (answer.empty() ? "" : " ") + std::string(byte);
    }
    // masked_serial pairs the forms of a secret with those of its mask by their place in this
    // list, so the order and number must be the same for any input.
    return {prt::field_value(raw.c_str()), json.substr(1, json.size() - 2), prt::hex_text(raw),
            answer};
}

// What a mask stands in for: the secrets and udev's forms of them, which no mask may equal.
bool taken(const std::set<std::string>& forbidden, const std::set<std::string>& used,
           const std::string& mask) {
    return forbidden.count(mask) != 0 || used.count(mask) != 0;
}

// Tries one number after another until the masks of all the forms fit and are free. The same
// number goes into the raw, UTF-16 and udev masks, so they can be recognised as one serial. Gives
// nothing when the raw length has no further mask.
std::optional<MaskedSerial> masked_serial(const std::string& secret, unsigned& next,
                                          const std::set<std::string>& forbidden,
                                          std::set<std::string>& used) {
    // Judged by the raw serial for all its forms: the UTF-16 form of a short serial is twice as
    // long but still counts as short.
    const bool anywhere = secret.size() >= kSubstringLength;
    const std::optional<std::string> wide = utf16le(secret);
    const std::string sanitised = udev_sanitised(secret);
    for (;; ++next) {
        const std::optional<std::string> mask = numbered_mask(next, secret.size());
        if (!mask) {
            return std::nullopt;
        }
        // Counted in UTF-16 units, not bytes. "é1" has 3 bytes but 2 units: the raw mask is "XX1"
        // and the wide one "X1", which as UTF-16 fills the same 4 bytes as the original.
        const std::optional<std::string> wide_mask =
            wide ? numbered_mask(next, wide->size() / 2) : std::nullopt;
        // udev trims and collapses spaces, so its form can be shorter than the serial and needs a
        // mask of its own length: " P1" becomes "P1".
        const std::optional<std::string> sanitised_mask =
            sanitised.empty() ? std::nullopt : numbered_mask(next, sanitised.size());
        // A number is passed over when any form cannot hold it or its mask is already taken. A
        // form whose mask is the same text as the raw one needs no second lookup.
        if (taken(forbidden, used, *mask) || (wide && !wide_mask) ||
            (wide_mask && wide_mask != mask && taken(forbidden, used, *wide_mask)) ||
            (!sanitised.empty() && !sanitised_mask) ||
            (sanitised_mask && sanitised_mask != mask && taken(forbidden, used, *sanitised_mask))) {
            continue;
        }
        MaskedSerial serial;
        serial.secret = secret;
        serial.mask = *mask;
        used.insert(*mask);
        if (wide) {
            used.insert(*wide_mask);
            serial.utf16 = MaskedForm{*wide, utf16le(*wide_mask).value_or(""), anywhere};
        }
        if (sanitised_mask) {
            used.insert(*sanitised_mask);
            serial.sanitised = MaskedForm{sanitised, *sanitised_mask, anywhere};
        }
        const std::vector<std::string> texts = printed_texts(secret);
        const std::vector<std::string> masks = printed_texts(*mask);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Printed forms may change the length of a text: a serial a"b takes 4 bytes in JSON,
            // its mask "XX1" only 3. The ioctl trace therefore does without them.
            serial.printed.push_back(MaskedForm{texts[i], masks[i], anywhere});
        }
        // Moves past the number just used; next is shared by the serials, so the following one
        // starts at a fresh number.
        ++next;
        return serial;
    }
}

// A whole value equal to a form becomes its mask; otherwise the long forms are replaced where
// they occur, the longest first at each place, in one pass, so that no mask is masked again.
std::string replaced_within(std::string_view value, const Forms& forms) {
    std::string out;
    out.reserve(value.size());
    std::size_t at = 0;
    while (at < value.size()) {
        const MaskedForm* best = nullptr;
        // With the long forms ABCDEFGH and ABCDEFGHIJ both matching at one place, the second must
        // win; taking the first would leave "IJ" of the longer serial standing.
        for (const MaskedForm* form : forms) {
            // An empty form would match everywhere and move at by nothing, so the loop would never
            // end.
            if (form->anywhere && !form->secret.empty() &&
                (best == nullptr || form->secret.size() > best->secret.size()) &&
                value.substr(at, form->secret.size()) == form->secret) {
                best = form;
            }
        }
        if (best != nullptr) {
            out += best->mask;
            // Moves on in the input, while the mask went to the output, which is not searched
            // again.
            at += best->secret.size();
        } else {
            out += value[at];
            ++at;
        }
    }
    return out;
}

// The whole-value test comes first and ignores the anywhere flag, so a short serial is masked here
// when it is all there is. Callers must pass a complete value, not a piece of a longer text.
std::string replaced(std::string_view value, const Forms& forms) {
    for (const MaskedForm* form : forms) {
        if (value == form->secret) {
            return form->mask;
        }
    }
    return replaced_within(value, forms);
}

// A form of the tool's own output that is a whole value wherever it stands between its bounds,
// so that a short serial is masked there too: the field of a --list line (" serial=P1 ") and
// the labels of a metrics series ({serial="P1",serial_hex="5031"}).
struct BoundedForm {
    std::string secret;
    std::string mask;
    std::string_view before;  // the bytes that may precede it; '\n' also stands for the line start
    std::string_view after;   // the bytes that may follow it; '\n' also stands for the line end
};

constexpr std::string_view kFieldBounds = " \n";
constexpr std::string_view kLabelBefore = "{,";

// The name is part of each form, so "serial=P1" is found while a lone "P1" is not. The bounds are
// views of the constants above, which last as long as the program.
std::vector<BoundedForm> bounded_forms(const MaskTable& table) {
    std::vector<BoundedForm> forms;
    for (const MaskedSerial& serial : table.serials()) {
        forms.push_back({"serial=" + prt::field_value(serial.secret.c_str()),
                         "serial=" + prt::field_value(serial.mask.c_str()), kFieldBounds,
                         kFieldBounds});
        // The closing quote belongs to the form and already ends it, hence no condition on the
        // byte after.
        forms.push_back({"serial=\"" + prt::label_value(serial.secret) + "\"",
                         "serial=\"" + prt::label_value(serial.mask) + "\"", kLabelBefore, ""});
        forms.push_back({"serial_hex=\"" + prt::hex_text(serial.secret) + "\"",
                         "serial_hex=\"" + prt::hex_text(serial.mask) + "\"", kLabelBefore, ""});
    }
    return forms;
}

// For "serial=P1" with field bounds, "a serial=P1 b" matches at 2. "xserial=P1" fails on the 'x'
// before it, and "serial=P12" on the '2' after it.
bool bounded_at(std::string_view line, std::size_t at, const BoundedForm& form) {
    if (line.substr(at, form.secret.size()) != form.secret) {
        return false;
    }
    // The line comes without its '\n', so its two ends are treated as if one stood there.
    const char before = at == 0 ? '\n' : line[at - 1];
    const std::size_t end = at + form.secret.size();
    const char after = end == line.size() ? '\n' : line[end];
    return form.before.find(before) != std::string_view::npos &&
           (form.after.empty() || form.after.find(after) != std::string_view::npos);
}

// A line of what the tool printed: its bounded forms, then the long forms anywhere, in one pass.
std::string replaced_in_line(std::string_view line, const Forms& forms,
                             const std::vector<BoundedForm>& bounded) {
    std::string out;
    out.reserve(line.size());
    std::size_t done = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        // Positions inside a form already replaced are passed over, so no second form can start
        // within it.
        if (at < done) {
            continue;
        }
        for (const BoundedForm& form : bounded) {
            if (bounded_at(line, at, form)) {
                // The stretch since the last bounded form is searched for long forms once, here;
                // the bounded mask itself is appended unsearched.
                out += replaced_within(line.substr(done, at - done), forms);
                out += form.mask;
                done = at + form.secret.size();
                break;
            }
        }
    }
    // The rest after the last bounded form, or the whole line when there was none.
    out += replaced_within(line.substr(done), forms);
    return out;
}

// Owns forms that the table does not hold as MaskedForm. all() returns pointers into owned, so the
// set must outlive them and must not grow while they are in use.
struct FormSet {
    std::vector<MaskedForm> owned;
    Forms all() const {
        Forms forms;
        forms.reserve(owned.size());
        for (const MaskedForm& form : owned) {
            forms.push_back(&form);
        }
        return forms;
    }
};

FormSet raw_set(const MaskTable& table) {
    FormSet set;
    for (const MaskedSerial& serial : table.serials()) {
        set.owned.push_back(
            MaskedForm{serial.secret, serial.mask, serial.secret.size() >= kSubstringLength});
    }
    return set;
}

// Pointers into the table's own serials, valid while the table lives unchanged. A serial that
// sanitises to an empty text has no such form and is left out.
Forms sanitised_forms(const MaskTable& table) {
    Forms forms;
    for (const MaskedSerial& serial : table.serials()) {
        if (serial.sanitised) {
            forms.push_back(&*serial.sanitised);
        }
    }
    return forms;
}

// A serial that is not valid UTF-8 has no UTF-16 form and is missing here; its raw form still
// applies.
Forms utf16_forms(const MaskTable& table) {
    Forms forms;
    for (const MaskedSerial& serial : table.serials()) {
        if (serial.utf16) {
            forms.push_back(&*serial.utf16);
        }
    }
    return forms;
}

Forms printed_forms(const MaskTable& table) {
    Forms forms;
    for (const MaskedSerial& serial : table.serials()) {
        for (const MaskedForm& form : serial.printed) {
            forms.push_back(&form);
        }
    }
    return forms;
}

Forms joined(Forms first, const Forms& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The lines of a text, each without its '\n'; the last one is whatever follows the last '\n'.
std::vector<std::string_view> split_lines(std::string_view text) {
    // "a\nb\n" gives "a", "b" and "", and an empty text gives one empty line. joined_lines relies
    // on that to restore the final '\n' exactly. The views point into the caller's text, which
    // must stay alive.
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            return lines;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
}

// The inverse of split_lines: a '\n' between the lines and none after the last.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size()) {
            text += '\n';
        }
    }
    return text;
}

// Undoes the C-style escapes of an "A:" value, so that it is compared as the bytes sysfs gave. The
// copy is there because g_strcompress needs a terminated string and a view has none.
std::string compressed(std::string_view escaped) {
    const std::string copy(escaped);
    g_autofree gchar* plain = g_strcompress(copy.c_str());
    return plain;
}

// With no exceptions given, g_strescape also writes the bytes from 0x7F up as octal escapes.
std::string escaped(const std::string& plain) {
    g_autofree gchar* text = g_strescape(plain.c_str(), nullptr);
    return text;
}

// An attribute's value is a whole value without the line feed sysfs ends it with.
std::string masked_attribute(std::string_view value, const Forms& forms) {
    // "P1\n" becomes "X1\n" for the mask "X1". Without setting the line feed aside, a short serial
    // would not equal the value and would stay.
    if (!value.empty() && value.back() == '\n') {
        for (const MaskedForm* form : forms) {
            if (value.substr(0, value.size() - 1) == form->secret) {
                return form->mask + "\n";
            }
        }
    }
    return replaced(value, forms);
}

// The last test is on the prefix, so it takes in ID_USB_SERIAL_SHORT as well as ID_USB_SERIAL.
bool serial_property(std::string_view key) {
    return key == "ID_SERIAL" || key == "ID_SERIAL_SHORT" || key.rfind("ID_USB_SERIAL", 0) == 0;
}

// ID_SERIAL is vendor_model_serial: its last field is a whole value too.
std::string masked_serial_property(std::string_view key, std::string_view value, const Forms& forms,
                                   const Forms& sanitised) {
    std::string out = replaced(value, joined(forms, sanitised));
    // A value already changed is finished. The step below is for the composed properties, where a
    // short serial stands after the last '_' and is not the whole value.
    if (out != value || (key != "ID_SERIAL" && key != "ID_USB_SERIAL")) {
        return out;
    }
    for (const MaskedForm* form : sanitised) {
        const std::string field = "_" + form->secret;
        // For "V_M_P1" and the form "P1" the field is "_P1"; the first 6 - 3 + 1 = 4 bytes "V_M_"
        // are kept and the mask follows. The value must be longer than the field, so something has
        // to precede it.
        if (value.size() > field.size() && value.substr(value.size() - field.size()) == field) {
            return std::string(value.substr(0, value.size() - field.size() + 1)) + form->mask;
        }
    }
    return out;
}

int hex_value(char c) {
    return g_ascii_xdigit_value(c);
}

// Takes either letter case: "4F6b" gives "Ok". An odd number of digits or any other character
// gives no value, while an empty text gives an empty one.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]);
        const int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string to_hex(std::string_view bytes, bool upper) {
    std::string hex = prt::hex_text(bytes);
    if (upper) {
        std::transform(hex.begin(), hex.end(), hex.begin(),
                       [](char c) { return g_ascii_toupper(c); });
    }
    return hex;
}

// Used to write the masked bytes in the letter case of the original. Hex with no letters at all,
// such as "5031", counts as upper case.
bool upper_hex(std::string_view hex) {
    return std::none_of(hex.begin(), hex.end(), [](char c) { return c >= 'a' && c <= 'f'; });
}

// The whole field must be a number: "12x", "-1", an empty field and a value too large for unsigned
// are all refused.
bool read_unsigned(std::string_view field, unsigned& out) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    return error == std::errc() && end == field.data() + field.size();
}

constexpr unsigned kUrbTypeControl = 2;
// The buffer of a control URB begins with the 8-byte setup packet, and the data transferred
// follows it.
constexpr std::size_t kSetupLength = 8;
constexpr char kGetDescriptor = 6;
constexpr char kStringDescriptor = 3;

// A control URB that read a string descriptor: where its text lies in the buffer.
std::optional<std::pair<std::size_t, std::size_t>> string_descriptor_text(
    unsigned type, const std::string& buffer) {
    // Asks both halves of the buffer: the setup packet must be a device-to-host GET_DESCRIPTOR for
    // a string, and the data's second byte must name a string descriptor too. The size test comes
    // first, since the others index up to byte 9.
    if (type != kUrbTypeControl || buffer.size() < kSetupLength + 2 ||
        (static_cast<unsigned char>(buffer[0]) & 0x80U) == 0 || buffer[1] != kGetDescriptor ||
        buffer[3] != kStringDescriptor || buffer[kSetupLength + 1] != kStringDescriptor) {
        return std::nullopt;
    }
    // The descriptor states its own length, but fewer bytes may have arrived, so the lesser
    // counts. With 18 bytes in the buffer and a stated length of 10, the text lies at offset 10
    // and is 10 - 2 = 8 bytes long, four UTF-16 units.
    const std::size_t length = std::min<std::size_t>(
        static_cast<unsigned char>(buffer[kSetupLength]), buffer.size() - kSetupLength);
    // Below 2 the subtraction that follows would wrap around.
    if (length < 2) {
        return std::nullopt;
    }
    return std::make_pair(kSetupLength + 2, length - 2);
}

// An IN transfer other than a control one is taken as a whole value. In the rest, the setup packet
// or command bytes surround the data, so only the text of a string descriptor counts as whole, and
// other matches need a long form.
std::string masked_buffer(unsigned type, unsigned endpoint, const std::string& buffer,
                          const Forms& forms) {
    const bool in = (endpoint & 0x80U) != 0;
    if (in && type != kUrbTypeControl) {
        return replaced(buffer, forms);
    }
    std::string out = buffer;
    if (const auto text = string_descriptor_text(type, buffer)) {
        const std::string within = buffer.substr(text->first, text->second);
        for (const MaskedForm* form : forms) {
            if (within == form->secret) {
                // The mask has the length of the text it replaces, so the length byte in front of
                // it stays right.
                out.replace(text->first, text->second, form->mask);
                break;
            }
        }
    }
    return replaced_within(out, forms);
}

// A reaped URB of the trace: its place in the tree, its transfer and where its buffer's hex lies.
struct Reap {
    // The number of spaces before the line's name; umockdev indents a child one deeper than its
    // parent.
    std::size_t depth = 0;
    unsigned type = 0;
    unsigned endpoint = 0;
    std::string buffer;
    std::size_t hex_at = 0;
    std::size_t hex_length = 0;
    bool upper = false;
    // Bit 7 of a USB endpoint address marks the device-to-host direction.
    bool in() const { return (endpoint & 0x80U) != 0; }
};

// Gives nothing for a line that is no reaped URB with data, and the caller then copies that line
// as it stands.
std::optional<Reap> reap_of(std::string_view line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset and length of each
    for (std::size_t at = start; at < line.size();) {
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        if (end > at) {
            fields.emplace_back(at, end - at);
        }
        at = line.find_first_not_of(" \t\r", end);
        if (at == std::string_view::npos) {
            break;
        }
    }
    const auto field = [&](std::size_t i) {
        return line.substr(fields[i].first, fields[i].second);
    };
    // NAME RET type endpoint status flags buffer_length actual_length error_count HEX
    constexpr std::size_t kWithData = 10;
    // A reaped URB without data lacks the tenth field and has nothing to mask.
    if (fields.size() != kWithData ||
        (field(0) != "USBDEVFS_REAPURB" && field(0) != "USBDEVFS_REAPURBNDELAY")) {
        return std::nullopt;
    }
    Reap reap;
    reap.depth = start;
    const std::string_view hex = field(kWithData - 1);
    std::optional<std::string> buffer = from_hex(hex);
    if (!read_unsigned(field(2), reap.type) || !read_unsigned(field(3), reap.endpoint) || !buffer) {
        return std::nullopt;
    }
    reap.buffer = std::move(*buffer);
    // The place of the hex is kept so that with_buffer can exchange just that part and leave the
    // indent and the other fields untouched.
    reap.hex_at = fields[kWithData - 1].first;
    reap.hex_length = hex.size();
    reap.upper = upper_hex(hex);
    return reap;
}

// masked must be as long as the original buffer, because the length fields on the line are not
// rewritten. An unchanged buffer gives the line back byte for byte.
std::string with_buffer(std::string_view line, const Reap& reap, const std::string& masked) {
    if (masked == reap.buffer) {
        return std::string(line);
    }
    std::string out(line);
    out.replace(reap.hex_at, reap.hex_length, to_hex(masked, reap.upper));
    return out;
}

// A gathering read's IN URBs, each the child of the one before: masked over their joined data,
// cut back into their lengths (a mask keeps the length). A URB the joined data left as it was
// is still a whole value of its own.
std::vector<std::string> masked_chain(const std::vector<Reap>& chain, const Forms& forms) {
    std::string joined_data;
    for (const Reap& reap : chain) {
        joined_data += reap.buffer;
    }
    // A serial split over two URBs is found only in the joined data: "ABCD" and "EFGH" match as
    // "ABCDEFGH", and the mask "XXXXXXX1" is cut back into "XXXX" and "XXX1".
    const std::string masked = masked_buffer(chain[0].type, chain[0].endpoint, joined_data, forms);
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (const Reap& reap : chain) {
        std::string piece = masked.substr(at, reap.buffer.size());
        // For the URBs "OK" and "P1" the joined "OKP1" is not equal to the short serial P1, but
        // the second URB alone is.
        if (piece == reap.buffer) {
            piece = masked_buffer(reap.type, reap.endpoint, reap.buffer, forms);
        }
        pieces.push_back(std::move(piece));
        at += reap.buffer.size();
    }
    return pieces;
}

// umockdev writes an attribute that is no valid UTF-8 text in hex ("H: serial=6F6BFF0A").
std::string masked_binary_attribute(std::string_view line, std::size_t equals, const Forms& forms) {
    const std::string_view hex = line.substr(equals + 1);
    const std::optional<std::string> value = from_hex(hex);
    // A value that is not hex is left as the line has it.
    if (!value) {
        return std::string(line);
    }
    const std::string masked = masked_attribute(*value, forms);
    if (masked == *value) {
        return std::string(line);
    }
    return std::string(line.substr(0, equals + 1)) + to_hex(masked, upper_hex(hex));
}

// The device texts a document gives with their raw bytes: NAME and NAME_hex.
constexpr std::pair<std::string_view, std::string_view> kSerialFields[] = {
    {"serial", "serial_hex"},
    {"serial_number", "serial_number_hex"},
};

bool serial_field(std::string_view key) {
    return std::any_of(
        std::begin(kSerialFields), std::end(kSerialFields),
        [key](const auto& names) { return key == names.first || key == names.second; });
}

// Declared ahead because it and mask_serial_fields call each other.
void mask_json_value(nlohmann::ordered_json& value, const MaskTable& table, const Forms& forms);

// A serial with its hex: both become the mask's when the hex is a secret's; otherwise the text
// is masked as any other whole value.
void mask_serial_fields(nlohmann::ordered_json& object, std::string_view name,
                        std::string_view hex_name, const MaskTable& table, const Forms& forms) {
    const std::string text_key(name);
    const std::string hex_key(hex_name);
    const auto hex = object.find(hex_key);
    const std::optional<std::string> raw = hex != object.end() && hex->is_string()
                                               ? prt::bytes_from_hex(hex->get<std::string>())
                                               : std::nullopt;
    // The hex holds the raw bytes and so decides which secret is meant, even where the text beside
    // it is an altered form of them.
    const std::optional<std::string> mask = raw ? table.mask_of(*raw) : std::nullopt;
    if (mask) {
        // Neither key is added when it is missing. {"serial":"P1","serial_hex":"5031"} becomes
        // "X1" and "5831" for the mask "X1".
        if (object.contains(text_key)) {
            object[text_key] = *mask;
        }
        object[hex_key] = prt::hex_text(*mask);
    } else if (const auto text = object.find(text_key); text != object.end()) {
        mask_json_value(*text, table, forms);
    }
}

// Walks the document and changes it in place. Strings are masked as whole values; numbers,
// booleans, nulls and the keys themselves stay.
void mask_json_value(nlohmann::ordered_json& value, const MaskTable& table, const Forms& forms) {
    if (value.is_string()) {
        value = replaced(value.get<std::string>(), forms);
        return;
    }
    if (value.is_array()) {
        for (nlohmann::ordered_json& item : value) {
            mask_json_value(item, table, forms);
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    for (auto& [key, item] : value.items()) {
        // Left to the loop below, which gives the text and its hex the same mask. Masked here as
        // plain strings, the two could come apart.
        if (!serial_field(key)) {
            mask_json_value(item, table, forms);
        }
    }
    for (const auto& [name, hex_name] : kSerialFields) {
        mask_serial_fields(value, name, hex_name, table, forms);
    }
}

// Takes the hex fields and not the texts beside them, since the hex gives the exact bytes. Hex
// that cannot be read adds nothing.
void collect_hex_serials(const nlohmann::json& value, std::vector<std::string>& found) {
    if (value.is_array()) {
        for (const nlohmann::json& item : value) {
            collect_hex_serials(item, found);
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    for (const auto& [key, item] : value.items()) {
        if ((key == "serial_hex" || key == "serial_number_hex") && item.is_string()) {
            if (std::optional<std::string> raw = prt::bytes_from_hex(item.get<std::string>())) {
                found.push_back(std::move(*raw));
            }
        } else {
            collect_hex_serials(item, found);
        }
    }
}

// Used both to find serials in the run's output and to mask them there, so the two agree on what
// such a line looks like.
constexpr std::string_view kSerialLine = "\tSerial number: ";

}  // namespace

std::optional<MaskTable> MaskTable::of(const std::vector<std::string>& secrets) {
    std::vector<std::string> unique;
    for (const std::string& secret : secrets) {
        // Keeps the first of equal secrets, in the order given, so the masks are numbered in the
        // order the serials were found.
        if (!secret.empty() && std::find(unique.begin(), unique.end(), secret) == unique.end()) {
            unique.push_back(secret);
        }
    }
    // Filled from all the secrets before the first mask is made, so that no mask equals a serial
    // that comes later. For "AB" and "X1", the mask "X1" is refused to "AB", which gets "X2"; "X1"
    // then gets "X3".
    std::set<std::string> forbidden;
    for (const std::string& secret : unique) {
        forbidden.insert(secret);
        forbidden.insert(udev_sanitised(secret));
    }
    MaskTable table;
    std::set<std::string> used;
    unsigned next = 1;
    for (const std::string& secret : unique) {
        std::optional<MaskedSerial> serial = masked_serial(secret, next, forbidden, used);
        // One serial without a mask fails the whole table, so a caller never gets one that covers
        // just part of the secrets.
        if (!serial) {
            return std::nullopt;
        }
        table.serials_.push_back(std::move(*serial));
    }
    return table;
}

// Compares the exact raw bytes; the UTF-16, udev and printed forms are not looked at.
std::optional<std::string> MaskTable::mask_of(std::string_view secret) const {
    for (const MaskedSerial& serial : serials_) {
        if (serial.secret == secret) {
            return serial.mask;
        }
    }
    return std::nullopt;
}

// Follows udev's treatment of such values in three steps: trim, turn each run of spaces into one
// '_', then replace the characters not allowed. " A  B/1 " becomes "A  B/1", "A_B/1" and at last
// "A_B_1".
std::string udev_sanitised(std::string_view text) {
    const auto space = [](char c) { return g_ascii_isspace(c) != 0; };
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    std::string collapsed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looking back at i - 1 stays in range, because the trimming above made sure the first
        // character is no space.
        if (!space(text[i])) {
            collapsed += text[i];
        } else if (!space(text[i - 1])) {
            collapsed += '_';
        }
    }
    static constexpr std::string_view kAllowed = "#+-.:=@_";
    std::string out;
    for (std::size_t i = 0; i < collapsed.size();) {
        const char c = collapsed[i];
        if (g_ascii_isalnum(c) || kAllowed.find(c) != std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        const gchar* at = collapsed.c_str() + i;
        // A valid multi-byte character is kept whole. The results -1 and -2 mean an invalid and a
        // cut-off sequence; such a byte becomes one '_' and the next byte is tried by itself.
        const gunichar wide =
            g_utf8_get_char_validated(at, static_cast<gssize>(collapsed.size() - i));
        if (static_cast<unsigned char>(c) >= 0x80 && wide != static_cast<gunichar>(-1) &&
            wide != static_cast<gunichar>(-2)) {
            const auto length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
            out.append(collapsed, i, length);
            i += length;
            continue;
        }
        out += '_';
        ++i;
    }
    return out;
}

// The encoding of USB string descriptors, low byte first: "P1" becomes the bytes 50 00 31 00. Text
// that is not valid UTF-8 gives no value.
std::optional<std::string> utf16le(std::string_view utf8) {
    if (!g_utf8_validate_len(utf8.data(), utf8.size(), nullptr)) {
        return std::nullopt;
    }
    glong written = 0;
    g_autofree gunichar2* wide =
        g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &written, nullptr);
    if (wide == nullptr) {
        return std::nullopt;
    }
    std::string bytes;
    for (glong i = 0; i < written; ++i) {
        bytes += static_cast<char>(wide[i] & 0xFFU);
        bytes += static_cast<char>(wide[i] >> 8U);
    }
    return bytes;
}

// Reads the raw serials from a umockdev description, whose device blocks are separated by empty
// lines. A block's serials are held back until it ends, since the devpath line that marks a root
// hub may come after them.
std::vector<std::string> description_serials(std::string_view description) {
    std::vector<std::string> found;
    std::vector<std::string> block;
    bool root_hub = false;
    const auto end_block = [&] {
        // A root hub's serial names the host controller, not a device plugged in, so it is no
        // secret here.
        if (!root_hub) {
            found.insert(found.end(), block.begin(), block.end());
        }
        block.clear();
        root_hub = false;
    };
    for (const std::string_view line : split_lines(description)) {
        if (line.empty()) {
            end_block();
            continue;
        }
        if (line.rfind("A: serial=", 0) == 0) {
            std::string value = compressed(line.substr(10));
            // sysfs ends the value with a line feed that is not part of the serial.
            if (!value.empty() && value.back() == '\n') {
                value.pop_back();
            }
            block.push_back(std::move(value));
        } else if (line.rfind("H: serial=", 0) == 0) {
            std::string value = from_hex(line.substr(10)).value_or("");
            if (!value.empty() && value.back() == '\n') {
                value.pop_back();
            }
            block.push_back(std::move(value));
        } else if (line.rfind("A: devpath=", 0) == 0) {
            // The value is compared after unescaping, so its line feed is a real one.
            root_hub = compressed(line.substr(11)) == "0\n";
        }
    }
    // The last block may end with the text and not with an empty line.
    end_block();
    return found;
}

// Looks for both kinds of output the tool may give, the labelled line and the JSON document;
// either may be absent.
std::vector<std::string> printed_serials(std::string_view run_stdout) {
    std::vector<std::string> found;
    for (const std::string_view line : split_lines(run_stdout)) {
        if (line.rfind(kSerialLine, 0) == 0) {
            found.emplace_back(line.substr(kSerialLine.size()));
        }
    }
    // The false turns exceptions off: ordinary text comes back as a discarded value and is passed
    // over.
    const nlohmann::json document = nlohmann::json::parse(run_stdout, nullptr, false);
    if (!document.is_discarded()) {
        collect_hex_serials(document, found);
    }
    return found;
}

std::string mask_description(const MaskTable& table, std::string_view description) {
    if (table.empty()) {
        return std::string(description);
    }
    const FormSet raw = raw_set(table);
    const Forms forms = raw.all();
    const Forms sanitised = sanitised_forms(table);
    std::vector<std::string> lines;
    for (const std::string_view line : split_lines(description)) {
        const std::size_t equals = line.find('=');
        if (line.rfind("A: ", 0) == 0 && equals != std::string_view::npos) {
            const std::string value = compressed(line.substr(equals + 1));
            const std::string masked = masked_attribute(value, forms);
            // An untouched value keeps its original line, because escaping it again might spell
            // the same bytes differently.
            lines.push_back(masked == value
                                ? std::string(line)
                                : std::string(line.substr(0, equals + 1)) + escaped(masked));
        } else if (line.rfind("H: ", 0) == 0 && equals != std::string_view::npos) {
            lines.push_back(masked_binary_attribute(line, equals, forms));
        } else if (line.rfind("E: ", 0) == 0 && equals != std::string_view::npos) {
            const std::string_view key = line.substr(3, equals - 3);
            const std::string_view value = line.substr(equals + 1);
            // These values are compared as written, with no unescaping. udev's form of the serial
            // is looked for only in the serial properties.
            lines.push_back(std::string(line.substr(0, equals + 1)) +
                            (serial_property(key)
                                 ? masked_serial_property(key, value, forms, sanitised)
                                 : replaced(value, forms)));
        } else if (line.rfind("S: ", 0) == 0) {
            // The names of device links are made by udev and may hold its form of the serial, so
            // both kinds are tried.
            lines.push_back("S: " + replaced(line.substr(3), joined(forms, sanitised)));
        } else {
            lines.emplace_back(line);
        }
    }
    return joined_lines(lines);
}

std::string mask_ioctl_trace(const MaskTable& table, std::string_view trace) {
    if (table.empty()) {
        return std::string(trace);
    }
    const FormSet raw = raw_set(table);
    // Raw and UTF-16 forms only: their masks keep the byte length, which the trace's length fields
    // depend on.
    const Forms forms = joined(raw.all(), utf16_forms(table));
    const std::vector<std::string_view> lines = split_lines(trace);
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size();) {
        std::optional<Reap> reap = reap_of(lines[i]);
        // Anything but an IN URB with data is handled by itself; lines that are no such URB are
        // copied.
        if (!reap || !reap->in()) {
            out.push_back(
                reap ? with_buffer(lines[i], *reap,
                                   masked_buffer(reap->type, reap->endpoint, reap->buffer, forms))
                     : std::string(lines[i]));
            ++i;
            continue;
        }
        std::vector<Reap> chain{std::move(*reap)};
        while (i + chain.size() < lines.size()) {
            std::optional<Reap> child = reap_of(lines[i + chain.size()]);
            // The chain goes on only while the depth grows by exactly one. Lines at depths 1, 2, 3
            // and 2 make a chain of three, and the fourth begins another.
            if (!child || !child->in() || child->depth != chain.back().depth + 1) {
                break;
            }
            chain.push_back(std::move(*child));
        }
        const std::vector<std::string> pieces = masked_chain(chain, forms);
        for (std::size_t k = 0; k < chain.size(); ++k) {
            out.push_back(with_buffer(lines[i + k], chain[k], pieces[k]));
        }
        // Skips the lines the chain took, which are already written.
        i += chain.size();
    }
    return joined_lines(out);
}

std::string mask_text(const MaskTable& table, std::string_view text) {
    if (table.empty()) {
        return std::string(text);
    }
    const FormSet raw = raw_set(table);
    const Forms forms = joined(raw.all(), printed_forms(table));
    // A document of the tool's (--json) is masked as a document, and written again as the tool
    // writes it.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
    // Only text that the tool's own writer would give back byte for byte takes this way, so that
    // rewriting it changes nothing but the serials. A lone scalar such as "12" is valid JSON too,
    // but is treated as a line of text.
    if (!document.is_discarded() && document.is_structured() &&
        prt::document_text(document) == text) {
        nlohmann::ordered_json masked = document;
        mask_json_value(masked, table, forms);
        return prt::document_text(masked);
    }
    const std::vector<BoundedForm> bounded = bounded_forms(table);
    std::vector<std::string> lines;
    for (const std::string_view line : split_lines(text)) {
        if (line.rfind(kSerialLine, 0) == 0) {
            // What follows the label is a whole value, so a short serial is masked here although
            // it would not be within an ordinary line.
            lines.push_back(std::string(kSerialLine) +
                            replaced(line.substr(kSerialLine.size()), forms));
            continue;
        }
        // A line of its own is no whole value: "1" may be any number.
        lines.push_back(replaced_in_line(line, forms, bounded));
    }
    return joined_lines(lines);
}

nlohmann::ordered_json mask_listing(const MaskTable& table, const nlohmann::ordered_json& listing) {
    // Works on a copy; with an empty table the copy is returned as it is.
    nlohmann::ordered_json masked = listing;
    if (!table.empty()) {
        const FormSet raw = raw_set(table);
        mask_json_value(masked, table, joined(raw.all(), printed_forms(table)));
    }
    return masked;
}

// Replaces a serial given as an argument of its own or after "--serial=": with the mask "X1", both
// "P1" and "--serial=P1" are changed. The comparison is exact, so a serial inside any other
// argument is not touched.
std::vector<std::string> mask_arguments(const MaskTable& table,
                                        const std::vector<std::string>& arguments) {
    std::vector<std::string> masked;
    masked.reserve(arguments.size());
    static constexpr std::string_view kSerialOption = "--serial=";
    for (const std::string& argument : arguments) {
        const std::optional<std::string> whole = table.mask_of(argument);
        if (whole) {
            masked.push_back(*whole);
        } else if (argument.rfind(kSerialOption, 0) == 0) {
            const std::optional<std::string> value =
                table.mask_of(std::string_view(argument).substr(kSerialOption.size()));
            masked.push_back(value ? std::string(kSerialOption) + *value : argument);
        } else {
            masked.push_back(argument);
        }
    }
    return masked;
}

}  // namespace support
