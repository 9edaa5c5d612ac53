// SPDX-License-Identifier: LGPL-2.1-or-later
// The labeler families of the suite, one row each: their identifiers, kind, back-end, identity
// query and firmware gates. The port layer, the tool, the emulator and the kernel test bed read
// them here; the udev rule, the completion, the AppStream file, postinst and the Ansible
// collection are checked against this table by the tests. A new family is one row (and its
// emulator profile).
#ifndef QMR_LABELER_FAMILIES_H
#define QMR_LABELER_FAMILIES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qmr {

// The port layer's APS_KIND_* numbers (prn_aps.h); 0 is another product of the same vendors.
enum class Kind : std::int32_t { Unknown = 0, Aps = 1, Prt = 2, Gebe = 3 };

// How the port layer reaches the family.
enum class Backend { Libusb, VendorLibrary };

// How identification asks the device who it is.
enum class IdentityQuery {
    None,  // no query: the operator reads "Unknown vendor id <xxxx>."
    Aps,   // ESC I (1b 49): one text, the device name and its version
    Prt,   // GS I n (1d 49 n) for manufacturer, device name, firmware and serial number
};

struct FirmwareGates {
    // --head: the width command needs this revision; from the second one the width is also
    // written in the setting mode and read back. 0: the family has no print-head width.
    std::int32_t head_width = 0;
    std::int32_t head_width_read_back = 0;
    // --calibrate: the sensor calibration exists on these revisions only (0: none); the second
    // one also takes a reading on a label and stores the threshold.
    std::int32_t calibration_one_reading = 0;
    std::int32_t calibration_two_readings = 0;
};

struct LabelerFamily {
    Kind kind;
    std::string_view name;  // --list's kind= and the documents' "kind"
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    Backend backend;
    IdentityQuery identity;
    bool searched;  // tried, in the table's order, when no --vendor is given
    FirmwareGates gates;
};

inline constexpr std::array<LabelerFamily, 3> kLabelerFamilies{{
    {Kind::Aps, "APS", 0x1AD4, 0x0011, Backend::Libusb, IdentityQuery::Aps, true,
     FirmwareGates{0, 0, 36, 37}},
    {Kind::Prt, "PRT", 0x2AAF, 0x5562, Backend::Libusb, IdentityQuery::Prt, true,
     FirmwareGates{16, 17, 0, 0}},
    {Kind::Gebe, "GeBE", 0x19DB, 0x4FDD, Backend::VendorLibrary, IdentityQuery::None, false,
     FirmwareGates{}},
}};

// The family with these identifiers; nullptr for any other device.
constexpr const LabelerFamily* family_of(std::uint32_t vendor_id, std::uint32_t product_id) {
    for (const LabelerFamily& family : kLabelerFamilies) {
        if (family.vendor_id == vendor_id && family.product_id == product_id) {
            return &family;
        }
    }
    return nullptr;
}

// The row of a kind in the table, or the table's size when it has none. An index rather than
// a pointer: what is worked out at compile time from it stays a constant expression also
// where the undefined-behaviour sanitizer instruments pointers (GCC).
constexpr std::size_t row_of_kind(Kind kind) {
    std::size_t row = 0;
    while (row < kLabelerFamilies.size() && kLabelerFamilies[row].kind != kind) {
        ++row;
    }
    return row;
}

// The row of a kind that has one; for compile-time use with a kind checked by row_of_kind.
constexpr const LabelerFamily& family_row(Kind kind) {
    return kLabelerFamilies[row_of_kind(kind)];
}

constexpr const LabelerFamily* family_of_kind(Kind kind) {
    const std::size_t row = row_of_kind(kind);
    return row < kLabelerFamilies.size() ? &kLabelerFamilies[row] : nullptr;
}

// Whether a device of this vendor may be one of ours (the listing shows every product of it).
constexpr bool labeler_vendor(std::uint32_t vendor_id) {
    for (const LabelerFamily& family : kLabelerFamilies) {
        if (family.vendor_id == vendor_id) {
            return true;
        }
    }
    return false;
}

constexpr Kind kind_of(std::uint32_t vendor_id, std::uint32_t product_id) {
    const LabelerFamily* family = family_of(vendor_id, product_id);
    return family != nullptr ? family->kind : Kind::Unknown;
}

// "APS", "PRT", "GeBE", or "unknown".
constexpr std::string_view kind_name(Kind kind) {
    const LabelerFamily* family = family_of_kind(kind);
    return family != nullptr ? family->name : std::string_view("unknown");
}

}  // namespace qmr

#endif  // QMR_LABELER_FAMILIES_H
