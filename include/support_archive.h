// SPDX-License-Identifier: LGPL-2.1-or-later
// The support archive: what qmr-labeler-support writes and qmr-labeler-sim --replay reads.
// A gzip-compressed tar file whose members all lie in one folder, kFolder; the names below are
// relative to it. manifest.json says what the archive holds:
//
//   {"format": "qmr-labeler-support", "schema": 1, "tool_version": "0.0.10",
//    "created": "2027-01-05T10:00:00Z", "serials_masked": true,
//    "device": {"kind": "PRT", "vendor_id": "2aaf", "product_id": "5562", "bus": 1,
//               "device": 5, "port": "1-1", "node": "/dev/bus/usb/001/005",
//               "sysfs": "/sys/devices/.../usb1/1-1"},
//    "recording": {"arguments": ["--write", "1d 49 44"], "exit_status": 0}}
//
// "recording" is null when no run was recorded; "arguments" are the tool's, without the
// program name. Within one schema number fields are added, never renamed or removed.
#ifndef QMR_SUPPORT_ARCHIVE_H
#define QMR_SUPPORT_ARCHIVE_H

#include <cstddef>
#include <string_view>

namespace qmr::support {

inline constexpr std::string_view kFormat = "qmr-labeler-support";
inline constexpr int kSchema = 1;
inline constexpr std::string_view kFolder = "qmr-labeler-support";

inline constexpr std::string_view kManifest = "manifest.json";
// The chosen labeler and its interface 0 as umockdev-record describes them (sysfs and udev,
// with their parents).
inline constexpr std::string_view kDescription = "device.umockdev";
// The recorded run: the usbdevfs exchange as umockdev-record --ioctl writes it, and what the
// tool printed.
inline constexpr std::string_view kIoctl = "recording/ioctl";
inline constexpr std::string_view kStdout = "recording/stdout";
inline constexpr std::string_view kStderr = "recording/stderr";
// The computer it was made on.
inline constexpr std::string_view kVersion = "environment/version";
inline constexpr std::string_view kOsRelease = "environment/os-release";
inline constexpr std::string_view kKernel = "environment/kernel";
inline constexpr std::string_view kUdevRules = "environment/udev-rules";
inline constexpr std::string_view kGroups = "environment/groups";
inline constexpr std::string_view kListing = "environment/list.json";

// What a reader accepts: a member larger than this, or an archive whose members add up to
// more, is refused (a typical archive is a few kilobytes).
inline constexpr std::size_t kMemberLimit = 4U << 20U;
inline constexpr std::size_t kTotalLimit = 16U << 20U;

}  // namespace qmr::support

#endif
