// SPDX-License-Identifier: LGPL-2.1-or-later
// The listing in Prometheus' text format: the document whole, label values from hostile device
// texts, and devices that would carry the same identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "metrics_text.h"
#include "prn_aps.h"
#include "selection.h"

namespace {

// One listed device: its entry as the port layer gives it and its candidate.
struct Listed {
    aps_device_info_t info;
    prt::Candidate candidate;
};

// Builds both halves of a listed device from one set of values, so that info and candidate agree
// on bus, address, ids and kind. The bus is fixed at 1 and access starts as APS_ACCESS_OK. Serial
// and port go to the candidate alone; the tests adjust the other info fields afterwards.
Listed device(guint8 address, guint16 vendor, guint16 product, gint32 kind,
              std::optional<std::string> serial, std::optional<std::string> port) {
    // Value initialisation clears the fields not set below: driver starts as null and held as
    // FALSE, which the document shows as an empty driver label and 0.
    Listed listed{};
    listed.info.bus_number = 1;
    listed.info.device_address = address;
    listed.info.idVendor = vendor;
    listed.info.idProduct = product;
    listed.info.kind = kind;
    listed.info.access = APS_ACCESS_OK;
    listed.candidate.bus = 1;
    listed.candidate.device = address;
    listed.candidate.vendor_id = vendor;
    listed.candidate.product_id = product;
    listed.candidate.kind = kind;
    listed.candidate.serial = std::move(serial);
    listed.candidate.port = std::move(port);
    return listed;
}

// Shares its name with the namespace prt. Lookup before "::" skips functions, so prt::label_value
// and prt(4, ...) can stand side by side in this file.
Listed prt(guint8 address, std::optional<std::string> serial, std::optional<std::string> port) {
    return device(address, 0x2aaf, 0x5562, APS_KIND_PRT, std::move(serial), std::move(port));
}

// Holds the entries the listing's span points at.
struct Bus {
    // Has to live as long as listing is used, because listing.devices only points here. A copied
    // Bus would get its own vector but keep a span into the original's, so the tests use each Bus
    // where it was built.
    std::vector<aps_device_info_t> infos;
    prt::MetricsListing listing;

    // The default time carries microseconds to show what the document keeps of them:
    // 1797600000123456 becomes 1797600000.123.
    explicit Bus(const std::vector<Listed>& devices, gint64 at_us = 1797600000123456) {
        // Both vectors grow in step, so infos[i] and candidates[i] describe the same device.
        for (const Listed& listed : devices) {
            infos.push_back(listed.info);
            listing.candidates.push_back(listed.candidate);
        }
        listing.listed_at_us = at_us;
        // Taken only after the loop: a later push_back could move the vector's storage and leave
        // the span dangling.
        listing.devices = infos;
    }
    std::string document() const { return prt::metrics_document(listing, "0.0.9"); }
};

// Splits at line feeds and drops them. The line feed that ends the document adds no empty last
// line, while an empty line in the middle would be kept as "".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The series of a document: every line that is no comment, without its value.
std::vector<std::string> series_of(const std::string& text) {
    std::vector<std::string> series;
    for (const std::string& line : lines_of(text)) {
        if (!line.empty() && line[0] != '#') {
            // Cuts at the last space, since label values may contain spaces themselves: what
            // follows the last one is the value. The result is name and labels, the identity that
            // must not occur twice.
            series.push_back(line.substr(0, line.rfind(' ')));
        }
    }
    return series;
}

TEST(MetricsDocument, IsTheWholeListing) {
    Listed printer = prt(4, "PRT2024001", "1-1.2");
    // The driver field is a pointer to non-const characters, hence the cast. The literal outlives
    // the test and must not be written through this pointer.
    printer.info.driver = const_cast<gchar*>("usblp");
    Listed mechanism = device(5, 0x1ad4, 0x0011, APS_KIND_APS, std::nullopt, "1-3");
    // Denied access and being held are shown independently: this device gets 0 as accessible and 1
    // as in use.
    mechanism.info.access = APS_ACCESS_DENIED;
    mechanism.info.held = TRUE;
    // A product of a known vendor that is no labeler: it gets its own series with kind "unknown"
    // but adds to none of the three labeler counts. Its missing port becomes an empty label.
    Listed other = device(6, 0x2aaf, 0x0001, APS_KIND_UNKNOWN, "X", std::nullopt);
    // An access error gives 0 as accessible, the same as a denial.
    other.info.access = APS_ACCESS_ERROR;
    const Bus bus({printer, mechanism, other});
    // Comparing the whole string pins the order of metrics, labels and devices, the help texts and
    // the final line feed. Devices come in the order of the listing, and the ids are four
    // lower-case hex digits, such as 0x0011 as "0011". A change to the wording in the document has
    // to be repeated here.
    EXPECT_EQ(bus.document(),
              "# HELP qmr_labeler_build_info The version of qmr-labeler that made the listing.\n"
              "# TYPE qmr_labeler_build_info gauge\n"
              "qmr_labeler_build_info{version=\"0.0.9\"} 1\n"
              "# HELP qmr_labeler_listing_success Whether the USB devices could be listed (1) or "
              "not (0).\n"
              "# TYPE qmr_labeler_listing_success gauge\n"
              "qmr_labeler_listing_success 1\n"
              "# HELP qmr_labeler_listing_timestamp_seconds When the listing was made, in seconds "
              "since the epoch.\n"
              "# TYPE qmr_labeler_listing_timestamp_seconds gauge\n"
              "qmr_labeler_listing_timestamp_seconds 1797600000.123\n"
              "# HELP qmr_labeler_labelers The labelers listed, by kind.\n"
              "# TYPE qmr_labeler_labelers gauge\n"
              "qmr_labeler_labelers{kind=\"APS\"} 1\n"
              "qmr_labeler_labelers{kind=\"PRT\"} 1\n"
              "qmr_labeler_labelers{kind=\"GeBE\"} 0\n"
              "# HELP qmr_labeler_device_info A listed device of the labelers' vendors (kind "
              "\"unknown\": another product of theirs); always 1.\n"
              "# TYPE qmr_labeler_device_info gauge\n"
              "qmr_labeler_device_info{kind=\"PRT\",port=\"1-1.2\",serial=\"PRT2024001\","
              "vendor_id=\"2aaf\",product_id=\"5562\",serial_hex=\"50525432303234303031\"} 1\n"
              "qmr_labeler_device_info{kind=\"APS\",port=\"1-3\",serial=\"\",vendor_id=\"1ad4\","
              "product_id=\"0011\",serial_hex=\"\"} 1\n"
              "qmr_labeler_device_info{kind=\"unknown\",port=\"\",serial=\"X\",vendor_id=\"2aaf\","
              "product_id=\"0001\",serial_hex=\"58\"} 1\n"
              "# HELP qmr_labeler_device_accessible Whether this user may open the device's node "
              "(1) or not (0).\n"
              "# TYPE qmr_labeler_device_accessible gauge\n"
              "qmr_labeler_device_accessible{kind=\"PRT\",port=\"1-1.2\",serial=\"PRT2024001\"} 1\n"
              "qmr_labeler_device_accessible{kind=\"APS\",port=\"1-3\",serial=\"\"} 0\n"
              "qmr_labeler_device_accessible{kind=\"unknown\",port=\"\",serial=\"X\"} 0\n"
              "# HELP qmr_labeler_device_in_use Whether another program holds the device's "
              "interface 0 (1) or not (0).\n"
              "# TYPE qmr_labeler_device_in_use gauge\n"
              "qmr_labeler_device_in_use{kind=\"PRT\",port=\"1-1.2\",serial=\"PRT2024001\"} 0\n"
              "qmr_labeler_device_in_use{kind=\"APS\",port=\"1-3\",serial=\"\"} 1\n"
              "qmr_labeler_device_in_use{kind=\"unknown\",port=\"\",serial=\"X\"} 0\n"
              "# HELP qmr_labeler_device_driver_bound Whether a kernel driver, named in the label, "
              "is bound to the device's interface 0.\n"
              "# TYPE qmr_labeler_device_driver_bound gauge\n"
              "qmr_labeler_device_driver_bound{kind=\"PRT\",port=\"1-1.2\",serial=\"PRT2024001\","
              "driver=\"usblp\"} 1\n"
              "qmr_labeler_device_driver_bound{kind=\"APS\",port=\"1-3\",serial=\"\",driver=\"\"} "
              "0\n"
              "qmr_labeler_device_driver_bound{kind=\"unknown\",port=\"\",serial=\"X\",driver=\"\"}"
              " 0\n");
}

TEST(MetricsDocument, FailedListingSaysSoAndListsNothing) {
    prt::MetricsListing failed;
    failed.listed = false;
    // Five million microseconds print as 5.000: the three decimals stay even when they are zero.
    failed.listed_at_us = 5000000;
    const std::vector<std::string> lines = lines_of(prt::metrics_document(failed, "1.2"));
    const std::vector<std::string> series = series_of(prt::metrics_document(failed, "1.2"));
    // A failed listing leaves out the labeler counts altogether, so that it cannot be mistaken for
    // an empty bus, where they are given as 0.
    EXPECT_EQ(series, (std::vector<std::string>{"qmr_labeler_build_info{version=\"1.2\"}",
                                                "qmr_labeler_listing_success",
                                                "qmr_labeler_listing_timestamp_seconds"}));
    // series_of drops the values, so the 0 and the time are looked up in the full lines.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "qmr_labeler_listing_success 0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "qmr_labeler_listing_timestamp_seconds 5.000"),
              lines.end());
}

// A listing that succeeded without devices still gives a count for each of the three kinds; the
// metrics that have one series per device have none.
TEST(MetricsDocument, EmptyBusCountsEveryKindAtZero) {
    const Bus bus({});
    EXPECT_EQ(series_of(bus.document()),
              (std::vector<std::string>{
                  "qmr_labeler_build_info{version=\"0.0.9\"}", "qmr_labeler_listing_success",
                  "qmr_labeler_listing_timestamp_seconds", "qmr_labeler_labelers{kind=\"APS\"}",
                  "qmr_labeler_labelers{kind=\"PRT\"}", "qmr_labeler_labelers{kind=\"GeBE\"}"}));
    const std::vector<std::string> lines = lines_of(bus.document());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "qmr_labeler_labelers{kind=\"PRT\"} 0"), 1);
}

struct LabelCase {
    const char* name;
    // A std::string rather than a C string, so that a case can carry a zero byte.
    std::string raw;
    std::string quoted;
};

class LabelValue : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelValue, IsEscapedValidUtf8) {
    EXPECT_EQ(prt::label_value(GetParam().raw), GetParam().quoted);
}

// Backslash, quote and line feed each turn into two characters, so the three bytes of AllThree
// become six. EscapeLookalike is a backslash followed by the letter n: its backslash is doubled,
// which keeps it apart from a real line feed. An invalid byte and a zero byte become U+FFFD, the
// bytes ef bf bd. ZeroByte gives its length of 3, since a plain literal would end at the zero, and
// its expected text is split because "\xbdb" would be read as a single hex escape.
const LabelCase kLabelCases[] = {
    {"Plain", "PRT2024001", "PRT2024001"},
    {"Backslash", "a\\b", "a\\\\b"},
    {"Quote", "a\"b", "a\\\"b"},
    {"LineFeed", "a\nb", "a\\nb"},
    {"AllThree", "\\\"\n", "\\\\\\\"\\n"},
    {"EscapeLookalike", "\\n", "\\\\n"},
    {"InvalidUtf8", "a\xff", "a\xef\xbf\xbd"},
    {"ZeroByte", std::string("a\0b", 3),
     "a\xef\xbf\xbd"
     "b"},
    {"OtherControlsStay", "\t\r\x1b", "\t\r\x1b"},
    {"Utf8Stays", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
};

INSTANTIATE_TEST_SUITE_P(Texts, LabelValue, testing::ValuesIn(kLabelCases),
                         [](const testing::TestParamInfo<LabelCase>& param) {
                             // GoogleTest builds the test's name from this, so names must be
                             // unique within the table and consist of letters, digits and
                             // underscores.
                             return param.param.name;
                         });

TEST(MetricsDocument, HostileSerialStaysOnItsLineWithItsBytesInHex) {
    // Unescaped, this serial would close its label and the series, end the line and begin a second
    // qmr_labeler_listing_success series.
    const Bus bus({prt(4, "x\"} 1\nqmr_labeler_listing_success{a=\"0", "1-1")});
    const std::string document = bus.document();
    for (const std::string& line : lines_of(document)) {
        // rfind with position 0 tests for a prefix only, without searching the rest of the line.
        EXPECT_TRUE(line.rfind("qmr_labeler_", 0) == 0 || line.rfind("# ", 0) == 0) << line;
    }
    // The expected text holds a backslash before each quote and the two characters \n in place of
    // the line feed, so the label runs on to its real closing quote.
    EXPECT_NE(document.find("serial=\"x\\\"} 1\\nqmr_labeler_listing_success{a=\\\"0\","),
              std::string::npos);
    // The hex label is made from the serial's own bytes, not from the escaped text: it begins 78
    // 22 7d for x"} and has 0a for the line feed, with no 5c for a backslash.
    EXPECT_NE(document.find("serial_hex=\"78227d20310a716d725f6c6162656c65725f6c697374696e675f7375"
                            "63636573737b613d2230\""),
              std::string::npos);
}

struct IdentityCase {
    const char* name;
    std::vector<Listed> devices;
    std::vector<std::string> ports;  // the port label of each device's series
};

class Identity : public testing::TestWithParam<IdentityCase> {};

// Runs on whole documents, because the identity has to be unique in each metric. device_info could
// tell two devices apart by serial_hex, but device_accessible has only kind, port and serial.
TEST_P(Identity, NoSeriesIsGivenTwice) {
    const Bus bus(GetParam().devices);
    const std::string document = bus.document();
    const std::vector<std::string> series = series_of(document);
    // A set drops duplicates, so equal sizes mean that no series occurs twice.
    EXPECT_EQ(std::set<std::string>(series.begin(), series.end()).size(), series.size())
        << document;
    std::vector<std::string> ports;
    for (const std::string& line : lines_of(document)) {
        // One metric is enough to read the ports from: it has one series per device, in the order
        // of the listing.
        if (line.rfind("qmr_labeler_device_accessible{", 0) == 0) {
            // The 6 skips the characters of port=" itself; the value then runs to the next quote,
            // as the ports in these cases contain none.
            const std::size_t start = line.find("port=\"") + 6;
            ports.push_back(line.substr(start, line.find('"', start) - start));
        }
    }
    EXPECT_EQ(ports, GetParam().ports);
}

const IdentityCase kIdentityCases[] = {
    {"DistinctStayAsTheyAre", {prt(4, "A", "1-1"), prt(5, "B", "1-2")}, {"1-1", "1-2"}},
    {"SameSerialOtherPorts", {prt(4, "A", "1-1"), prt(5, "A", "1-2")}, {"1-1", "1-2"}},
    {"NoPortSameSerial",
     {prt(4, "A", std::nullopt), prt(5, "A", std::nullopt)},
     {"@001.004", "@001.005"}},
    {"NoPortNoSerial",
     {prt(4, std::nullopt, std::nullopt), prt(5, "", std::nullopt)},
     {"@001.004", "@001.005"}},
    {"BytesThatRepairAlike",
     {prt(4, "\xfe", "1-1"), prt(9, "\xff", "1-1")},
     {"1-1@001.004", "1-1@001.009"}},
    {"OtherKindSamePlace",
     {prt(4, "A", std::nullopt), device(5, 0x1ad4, 0x0011, APS_KIND_APS, "A", std::nullopt)},
     {"", ""}},
    {"OnlyTheSharingPair",
     {prt(4, "A", std::nullopt), prt(5, "B", std::nullopt), prt(6, "A", std::nullopt)},
     {"@001.004", "", "@001.006"}},
};

INSTANTIATE_TEST_SUITE_P(Devices, Identity, testing::ValuesIn(kIdentityCases),
                         [](const testing::TestParamInfo<IdentityCase>& param) {
                             return param.param.name;
                         });

}  // namespace
