// SPDX-License-Identifier: LGPL-2.1-or-later
// manifest.json as the archive's header describes it, and the texts made from the time.
#include <gtest/gtest.h>

#include "manifest.h"
#include "support_archive.h"

namespace {

// 2027-01-05 10:00:00 UTC
constexpr std::time_t kCreated = 1799143200;

// Filled by position, so the order must follow the struct: kind, vendor and product id, bus,
// device, port, node, sysfs path. The node agrees with bus 1 and device 5.
const support::DeviceFacts kDevice{"PRT",
                                   "2aaf",
                                   "5562",
                                   1,
                                   5,
                                   std::string("1-1"),
                                   "/dev/bus/usb/001/005",
                                   "/sys/devices/pci0000:00/usb1/1-1"};

// Compares the whole dump as text, which also fixes the order of the keys; ordered_json keeps them
// as they were inserted, where plain nlohmann::json would sort them.
TEST(Manifest, WithARecording) {
    const nlohmann::ordered_json manifest = support::manifest(
        "0.0.10", kCreated, true, kDevice,
        support::RecordingFacts{{"--serial", "XXXXXXXXX1", "--write", "1d 49 44"}, 0});
    EXPECT_EQ(manifest.dump(),
              R"({"format":"qmr-labeler-support","schema":1,"tool_version":"0.0.10",)"
              R"("created":"2027-01-05T10:00:00Z","serials_masked":true,)"
              R"("device":{"kind":"PRT","vendor_id":"2aaf","product_id":"5562","bus":1,)"
              R"("device":5,"port":"1-1","node":"/dev/bus/usb/001/005",)"
              R"("sysfs":"/sys/devices/pci0000:00/usb1/1-1"},)"
              R"("recording":{"arguments":["--serial","XXXXXXXXX1","--write","1d 49 44"],)"
              R"("exit_status":0}})");
    // The text above spells out format and schema; these two lines tie the same values to the
    // shared constants, so a change to either side alone fails.
    EXPECT_EQ(manifest["format"], qmr::support::kFormat);
    EXPECT_EQ(manifest["schema"], qmr::support::kSchema);
}

// What is absent is written as an explicit null and the key stays in place. The lookups depend on
// that, since operator[] on a const object requires the key to exist.
TEST(Manifest, WithoutARecordingAndWithoutAPort) {
    support::DeviceFacts device = kDevice;
    device.port.reset();
    const nlohmann::ordered_json manifest =
        support::manifest("0.0.9", kCreated, false, device, std::nullopt);
    EXPECT_TRUE(manifest["recording"].is_null());
    EXPECT_TRUE(manifest["device"]["port"].is_null());
    EXPECT_EQ(manifest["serials_masked"], false);
}

// Both texts are in UTC. Adding 61 seconds to 10:00:00 gives 10:01:01, hence 100101 in the file
// name, and shows that minutes and seconds are both carried over.
TEST(Manifest, TimeTexts) {
    EXPECT_EQ(support::iso8601_utc(kCreated), "2027-01-05T10:00:00Z");
    EXPECT_EQ(support::default_archive_name(kCreated + 61),
              "qmr-labeler-support-20270105-100101.tar.gz");
}

// The full stop after "tools" and the line feed are not part of the number, parts may have several
// digits as in 1.20.3, and a line without a number gives an empty string.
TEST(Manifest, VersionNumberFromTheToolsLine) {
    EXPECT_EQ(support::version_number("Quolmar labeler tools. Version 0.0.9.\n"), "0.0.9");
    EXPECT_EQ(support::version_number("Version 1.20.3\n"), "1.20.3");
    EXPECT_EQ(support::version_number("no number\n"), "");
}

}  // namespace
