// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's choice read from its --list --json document.
#include <gtest/gtest.h>

#include <string>

#include "held_value.h"
#include "listing_choice.h"

namespace {

using qmr::test::held;

constexpr const char* kTwoListed = R"({
  "schema": 1,
  "devices": [
    {"bus": 1, "device": 3, "port": "1-2", "vendor_id": "1ad4", "product_id": "0011",
     "kind": "APS", "serial": "EMU0001", "serial_hex": "454d5530303031", "access": "ok",
     "in_use": false},
    {"bus": 1, "device": 2, "port": "1-1", "vendor_id": "2aaf", "product_id": "5562",
     "kind": "PRT", "serial": "ok\ufffd", "serial_hex": "6f6bff", "access": "denied",
     "in_use": true},
    {"bus": 1, "device": 4, "port": null, "vendor_id": "19db", "product_id": "4fdd",
     "kind": "GeBE", "serial": null, "serial_hex": null, "access": "ok", "in_use": false}
  ],
  "chosen": {"bus": 1, "device": 2, "port": "1-1", "vendor_id": "2aaf", "product_id": "5562",
             "kind": "PRT", "serial": "ok\ufffd", "serial_hex": "6f6bff"},
  "error": null
})";

// Three devices are listed but two serials are expected: the device whose serial is null adds
// none. The hex text is what counts, so 6f6bff becomes "ok" followed by the byte ff, which the
// `serial` text could no longer give back.
TEST(Listing, TheChosenLabelerWithItsListedAccessAndUse) {
    const support::ListingResult result = support::read_listing(kTwoListed);
    ASSERT_TRUE(result.listing.has_value()) << result.error;
    ASSERT_TRUE(held(result.listing).chosen.has_value());
    const support::ChosenLabeler& chosen = held(held(result.listing).chosen);
    EXPECT_EQ(chosen.bus, 1);
    EXPECT_EQ(chosen.device, 2);
    EXPECT_EQ(chosen.port, "1-1");
    EXPECT_EQ(chosen.kind, "PRT");
    EXPECT_EQ(chosen.vendor_id, "2aaf");
    EXPECT_EQ(chosen.product_id, "5562");
    EXPECT_EQ(chosen.access, "denied");
    EXPECT_TRUE(chosen.in_use);
    // The raw bytes, not the text made valid.
    EXPECT_EQ(held(result.listing).serials, (std::vector<std::string>{"EMU0001", "ok\xff"}));
}

// Having no choice is still a valid listing: `listing` is set, `chosen` is empty, and the tool's
// message is passed on without its "qmr-labeler: " prefix.
TEST(Listing, NoChoiceGivesTheToolsReason) {
    const support::ListingResult result = support::read_listing(R"({"schema": 1, "devices": [],
        "chosen": null, "error": {"reason": "not_found",
        "message": "qmr-labeler: no labeler APS or PRT is attached; attached: none",
        "candidates": []}})");
    ASSERT_TRUE(result.listing.has_value());
    EXPECT_FALSE(held(result.listing).chosen.has_value());
    EXPECT_EQ(held(result.listing).why_none, "no labeler APS or PRT is attached; attached: none");
}

// In turn: empty text, text that is not JSON, an array instead of an object, an object without
// devices, a choice without a device number, and a choice that the empty device list does not
// contain. Each must give a reason.
TEST(Listing, RefusesWhatIsNoListing) {
    for (const char* text : {"", "qmr-labeler: unknown option", "[]", R"({"schema": 1})",
                             R"({"devices": [], "chosen": {"bus": 1}})",
                             R"({"devices": [], "chosen": {"bus": 1, "device": 2}})"}) {
        const support::ListingResult result = support::read_listing(text);
        EXPECT_FALSE(result.listing.has_value()) << text;
        EXPECT_FALSE(result.error.empty()) << text;
    }
}

// Bus and device are each padded with zeros to three digits, so 12 becomes 012 while 127 stays as
// it is.
TEST(Listing, NodePath) {
    EXPECT_EQ(support::node_path(1, 5), "/dev/bus/usb/001/005");
    EXPECT_EQ(support::node_path(12, 127), "/dev/bus/usb/012/127");
}

}  // namespace
