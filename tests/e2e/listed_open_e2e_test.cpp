// SPDX-License-Identifier: LGPL-2.1-or-later
// The port layer's listing with port paths and its open of one listed device, against emulated
// labelers. The port layer only sees the emulated bus under umockdev's preload, so this program
// is also its own client: run as "listed_open_tests client ...", it makes the calls and prints
// what they gave, one fact a line; the tests run it so and compare.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_record.h"
#include "prn_aps.h"

namespace {

using namespace qmr::test;

constexpr std::string_view kClient = "client";
constexpr const char* kNoSerial = "-";  // the client's word for a NULL serial

// ---- the client ----

const char* text_or_null(const gchar* text) {
    return text != nullptr ? text : "(null)";
}

// Every field of one entry, so the two listings can be compared whole.
std::string info_line(const aps_device_info_t& info) {
    g_autofree gchar* line = g_strdup_printf(
        "%u/%u %04x:%04x kind %d descriptor_error %d serial %s driver %s access %d errno %d "
        "held %d",
        info.bus_number, info.device_address, info.idVendor, info.idProduct, info.kind,
        info.descriptor_error, text_or_null(info.serial), text_or_null(info.driver), info.access,
        info.access_errno, info.held);
    return line;
}

// "ported N", then per entry "entry INFO", "port PATH" and "sysfs PATH"; then "plain M" and
// "entry INFO" per entry of aps_list_devices.
void client_list() {
    aps_listed_device_t* listed = nullptr;
    const gint32 count = aps_list_devices_with_ports(&listed);
    std::printf("ported %d\n", count);
    for (gint32 i = 0; i < count; ++i) {
        const aps_listed_device_t& entry = listed[i];
        g_autofree gchar* sysfs =
            aps_usb_port_path(entry.info.bus_number, entry.info.device_address);
        std::printf("entry %s\nport %s\nsysfs %s\n", info_line(entry.info).c_str(),
                    text_or_null(entry.port_path), text_or_null(sysfs));
    }
    aps_free_listed_devices(listed, count);

    aps_device_info_t* plain = nullptr;
    const gint32 plain_count = aps_list_devices(&plain);
    std::printf("plain %d\n", plain_count);
    for (gint32 i = 0; i < plain_count; ++i) {
        std::printf("entry %s\n", info_line(plain[i]).c_str());
    }
    aps_free_device_list(plain, plain_count);
}

// BUS ADDRESS VID PID SERIAL ("-" for NULL): "reason R", "place B/A", "ids VVVV:PPPP", then
// "port none" or "port SERIAL-OF-THE-PORT" and "close STATUS".
void client_open(char** args) {
    const auto number = [](const char* text) { return std::strtol(text, nullptr, 0); };
    const char* serial = std::string_view(args[4]) == kNoSerial ? nullptr : args[4];
    aps_open_outcome_t outcome{};
    outcome.reason = -1;
    GError* error = nullptr;
    aps_handle_usb_t port =
        aps_open_listed(static_cast<guint8>(number(args[0])), static_cast<guint8>(number(args[1])),
                        static_cast<gint32>(number(args[2])), static_cast<gint32>(number(args[3])),
                        serial, &outcome, &error);
    g_clear_error(&error);
    std::printf("reason %d\nplace %u/%u\nids %04x:%04x\n", outcome.reason, outcome.bus_number,
                outcome.device_address, outcome.idVendor, outcome.idProduct);
    if (port == nullptr) {
        std::printf("port none\n");
        return;
    }
    g_autofree gchar* port_serial = aps_port_serial_number(port);
    std::printf("port %s\n", text_or_null(port_serial));
    std::printf("close %d\n", aps_close(port));
}

int run_client(int argc, char** argv) {
    const std::string_view step = argc > 0 ? argv[0] : "";
    if (step != "list" && !(step == "open" && argc == 6)) {
        std::fprintf(stderr, "usage: client list | client open BUS ADDRESS VID PID SERIAL|-\n");
        return 2;
    }
    aps_libusb_init();
    if (step == "list") {
        client_list();
    } else {
        client_open(argv + 1);
    }
    aps_libusb_exit();
    return 0;
}

// ---- the tests ----

// The emulator puts device i at bus 1, address 2 + i, port 1-(i + 1).
constexpr unsigned kBus = 1;
unsigned address_of(int index) {
    return 2 + static_cast<unsigned>(index);
}

// QMR_E2E_WRAPPER runs the client under another program too, as it runs the tool
// (scripts/memcheck.sh: valgrind).
std::vector<std::string> wrapper_words() {
    std::vector<std::string> words;
    const char* wrapper = g_getenv("QMR_E2E_WRAPPER");
    g_auto(GStrv) split = g_strsplit_set(wrapper != nullptr ? wrapper : "", " ", -1);
    for (gchar** word = split; *word != nullptr; ++word) {
        if (**word != '\0') {
            words.emplace_back(*word);
        }
    }
    if (!words.empty()) {
        g_autofree gchar* program = g_find_program_in_path(words[0].c_str());
        if (program != nullptr) {
            words[0] = program;
        }
    }
    return words;
}

struct ClientRun {
    std::vector<std::string> out;
    std::string err;
};

ClientRun run_client(const Emulator& emulator, const std::vector<std::string>& args) {
    std::vector<std::string> argv = wrapper_words();
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    argv.emplace_back(kClient);
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = qmr::emu::run_command(emulator, argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return {lines(run.out), run.err};
}

// The client's output when it has nothing to say on standard error.
std::vector<std::string> client_output(const Emulator& emulator,
                                       const std::vector<std::string>& args) {
    ClientRun run = run_client(emulator, args);
    EXPECT_EQ(run.err, "");
    return std::move(run.out);
}

// The client's lines as word -> rest, for output with one line of each word.
std::map<std::string, std::string> facts(const std::vector<std::string>& output) {
    std::map<std::string, std::string> found;
    for (const std::string& line : output) {
        const std::size_t space = line.find(' ');
        found[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return found;
}

std::string untouched_report(const Emulator& emulator, int devices, int except) {
    std::string report;
    for (int i = 0; i < devices; ++i) {
        const std::vector<Event> seen = emulator.events(i);
        if (i != except && !seen.empty()) {
            report += "device " + std::to_string(i) + " was touched:\n" + trace(seen);
        }
    }
    return report;
}

struct Listing {
    std::vector<std::string> ported;  // entries of aps_list_devices_with_ports
    std::vector<std::string> ports;
    std::vector<std::string> sysfs;
    std::vector<std::string> plain;  // entries of aps_list_devices
    int ported_count = -1;
    int plain_count = -1;
};

Listing parse_listing(const std::vector<std::string>& output) {
    Listing listing;
    bool in_plain = false;
    for (const std::string& line : output) {
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "ported") {
            listing.ported_count = std::atoi(rest.c_str());
        } else if (word == "plain") {
            listing.plain_count = std::atoi(rest.c_str());
            in_plain = true;
        } else if (word == "entry") {
            (in_plain ? listing.plain : listing.ported).push_back(rest);
        } else if (word == "port") {
            listing.ports.push_back(rest);
        } else if (word == "sysfs") {
            listing.sysfs.push_back(rest);
        } else {
            ADD_FAILURE() << "unexpected client line: " << line;
        }
    }
    return listing;
}

DeviceSpec serial_as(DeviceSpec spec, const std::string& serial) {
    spec.serial = serial;
    return spec;
}

DeviceSpec with_ids(DeviceSpec spec, std::uint16_t vendor, std::uint16_t product) {
    spec.vendor_id = vendor;
    spec.product_id = product;
    return spec;
}

DeviceSpec driver_bound(DeviceSpec spec) {
    spec.kernel_driver_bound = true;
    return spec;
}

DeviceSpec claimed_elsewhere(DeviceSpec spec) {
    spec.claim_busy = true;
    return spec;
}

struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// ---- aps_list_devices_with_ports ----

struct ListCase {
    std::string name;
    std::vector<DeviceSpec> devices;
    std::vector<int> listed;  // the devices of the labelers' vendors, in ascending order
};

class ListedWithPorts : public testing::TestWithParam<ListCase> {};

TEST_P(ListedWithPorts, EachPortPathIsTheOneSysfsGivesAndTheEntriesAreTheListing) {
    const ListCase& c = GetParam();
    Emulator emulator;
    for (const DeviceSpec& spec : c.devices) {
        emulator.add_device(spec);
    }
    const Listing listing = parse_listing(client_output(emulator, {"list"}));

    const auto expected = static_cast<int>(c.listed.size());
    EXPECT_EQ(listing.ported_count, expected);
    EXPECT_EQ(listing.plain_count, expected);
    ASSERT_EQ(listing.ported.size(), c.listed.size());
    ASSERT_EQ(listing.ports.size(), c.listed.size());
    ASSERT_EQ(listing.sysfs.size(), c.listed.size());
    EXPECT_EQ(listing.ported, listing.plain);
    // libusb's order is not the bus's: each entry is told by its place.
    std::vector<int> seen;
    for (std::size_t i = 0; i < listing.ported.size(); ++i) {
        unsigned bus = 0;
        unsigned address = 0;
        ASSERT_EQ(std::sscanf(listing.ported[i].c_str(), "%u/%u ", &bus, &address), 2)
            << listing.ported[i];
        EXPECT_EQ(bus, kBus) << listing.ported[i];
        const int device = static_cast<int>(address) - static_cast<int>(address_of(0));
        seen.push_back(device);
        EXPECT_EQ(listing.ports[i], listing.sysfs[i]) << listing.ported[i];
        EXPECT_EQ(listing.ports[i], "1-" + std::to_string(device + 1)) << listing.ported[i];
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.listed);
    // A listing opens nothing and sends nothing.
    EXPECT_EQ(untouched_report(emulator, static_cast<int>(c.devices.size()), -1), "");
}

const ListCase kListCases[] = {
    {"EmptyBus", {}, {}},
    {"OneAps", {aps_mechanism()}, {0}},
    {"EachKind",
     {aps_mechanism(), prt_printer(), gebe_printer(), with_ids(aps_mechanism(), 0x1ad4, 0x0012)},
     {0, 1, 2, 3}},
    // Another vendor's device between ours is left out of both listings.
    {"OtherVendorLeftOut",
     {serial_as(prt_printer(), "P-1"), with_ids(prt_printer(), 0x046d, 0xc52b),
      serial_as(prt_printer(), "P-2")},
     {0, 2}},
    {"DriverBoundAndClaimed",
     {driver_bound(aps_mechanism()), claimed_elsewhere(prt_printer()),
      serial_as(aps_mechanism(), "")},
     {0, 1, 2}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListedWithPorts, testing::ValuesIn(kListCases), CaseName());

// ---- aps_open_listed ----

// Two APS mechanisms with the same identifiers, a PRT printer and a GeBE printer.
constexpr int kApsA = 0;
constexpr int kPrt = 1;
constexpr int kApsB = 2;
constexpr int kGebe = 3;
constexpr int kDevices = 4;
constexpr int kNobody = -1;

std::vector<DeviceSpec> open_bed() {
    return {serial_as(aps_mechanism(), "APS-A"), prt_printer("1.0.17", "PRT-1"),
            serial_as(aps_mechanism(), "APS-B"), gebe_printer("GB-7")};
}

const char* const kApsIds[] = {"0x1ad4", "0x0011"};
const char* const kPrtIds[] = {"0x2aaf", "0x5562"};
const char* const kGebeIds[] = {"0x19db", "0x4fdd"};

// The fields in the order a case reads, not the order that packs them best.
struct OpenCase {  // NOLINT(clang-analyzer-optin.performance.Padding)
    std::string name;
    int place;                  // the device whose bus and address are passed, or kNobody
    unsigned bus;               // with kNobody: the place passed
    unsigned address;           //
    const char* const* ids;     // vendor and product passed
    std::string serial;         // kNoSerial for NULL
    int reason;                 // APS_OPEN_*
    int opened;                 // the device that was opened, or kNobody
    std::string opened_serial;  // its serial, as the port tells it
    bool library = true;        // the vendor library is on the loader's path
};

// The port layer here is the installed one: it finds the vendor library on the loader's path
// alone, not in the build tree. The client inherits this process's path, set for one test.
class LoaderPath {
  public:
    explicit LoaderPath(bool with_standin) {
        if (const char* path = g_getenv("LD_LIBRARY_PATH")) {
            saved_ = path;
        }
        std::string path = saved_.value_or("");
        if (with_standin) {
            path = path.empty() ? QMR_GEBE_LIBRARY_DIR : QMR_GEBE_LIBRARY_DIR ":" + path;
        }
        g_setenv("LD_LIBRARY_PATH", path.c_str(), TRUE);
    }
    ~LoaderPath() {
        if (saved_) {
            g_setenv("LD_LIBRARY_PATH", saved_->c_str(), TRUE);
        } else {
            g_unsetenv("LD_LIBRARY_PATH");
        }
    }
    LoaderPath(const LoaderPath&) = delete;
    LoaderPath& operator=(const LoaderPath&) = delete;

  private:
    std::optional<std::string> saved_;
};

class ListedOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(ListedOpen, OpensTheListedDeviceAndNoOther) {
    const OpenCase& c = GetParam();
    if (!c.library && g_file_test(QMR_GEBE_STANDIN_PATH, G_FILE_TEST_EXISTS)) {
        GTEST_SKIP() << "the stand-in is installed on this machine at " QMR_GEBE_STANDIN_PATH;
    }
    const LoaderPath loader_path(c.library);
    Emulator emulator;
    for (const DeviceSpec& spec : open_bed()) {
        emulator.add_device(spec);
    }
    const unsigned bus = c.place == kNobody ? c.bus : kBus;
    const unsigned address = c.place == kNobody ? c.address : address_of(c.place);
    const ClientRun run = run_client(
        emulator,
        {"open", std::to_string(bus), std::to_string(address), c.ids[0], c.ids[1], c.serial});
    std::map<std::string, std::string> got = facts(run.out);
    // Only a library that was needed and not found is reported, naming it.
    if (c.reason == APS_OPEN_NO_LIBRARY) {
        g_autofree gchar* soname = g_path_get_basename(QMR_GEBE_STANDIN_PATH);
        EXPECT_NE(run.err.find(soname), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }

    EXPECT_EQ(got["reason"], std::to_string(c.reason));
    if (c.opened == kNobody) {
        EXPECT_EQ(got["port"], "none");
        EXPECT_EQ(got.count("close"), 0U);
    } else {
        g_autofree gchar* place = g_strdup_printf("%u/%u", bus, address);
        g_autofree gchar* ids = g_strdup_printf("%04lx:%04lx", std::strtoul(c.ids[0], nullptr, 0),
                                                std::strtoul(c.ids[1], nullptr, 0));
        EXPECT_EQ(got["place"], place);
        EXPECT_EQ(got["ids"], ids);
        EXPECT_EQ(got["port"], c.opened_serial);
        EXPECT_EQ(got["close"], std::to_string(APS_OK));
        const std::vector<Event> claims = of_kind(emulator.events(c.opened), EventKind::Claim);
        ASSERT_EQ(claims.size(), 1U) << trace(emulator.events(c.opened));
        EXPECT_EQ(claims[0].status, 0);
    }
    EXPECT_EQ(untouched_report(emulator, kDevices, c.opened), "");
}

const OpenCase kOpenCases[] = {
    {"SecondApsBySerial", kApsB, 0, 0, kApsIds, "APS-B", APS_OPEN_OPENED, kApsB, "APS-B"},
    {"FirstApsBySerial", kApsA, 0, 0, kApsIds, "APS-A", APS_OPEN_OPENED, kApsA, "APS-A"},
    {"Prt", kPrt, 0, 0, kPrtIds, "PRT-1", APS_OPEN_OPENED, kPrt, "PRT-1"},
    // Without a serial the place alone chooses, even among devices with the same identifiers.
    {"SecondApsByPlaceAlone", kApsB, 0, 0, kApsIds, kNoSerial, APS_OPEN_OPENED, kApsB, "APS-B"},
    {"GebeThroughTheLibrary", kGebe, 0, 0, kGebeIds, "GB-7", APS_OPEN_OPENED, kGebe, "GB-7"},
    // The device at the place now carries another serial: it was replaced.
    {"OtherSerial", kApsA, 0, 0, kApsIds, "APS-B", APS_OPEN_GONE, kNobody, ""},
    {"EmptySerialIsNotNone", kApsA, 0, 0, kApsIds, "", APS_OPEN_GONE, kNobody, ""},
    {"GebeOtherSerial", kGebe, 0, 0, kGebeIds, "GB-8", APS_OPEN_GONE, kNobody, ""},
    // The place holds a device with other identifiers.
    {"ApsIdsAtThePrtsPlace", kPrt, 0, 0, kApsIds, "PRT-1", APS_OPEN_GONE, kNobody, ""},
    {"ApsIdsAtThePrtsPlaceWithoutSerial", kPrt, 0, 0, kApsIds, kNoSerial, APS_OPEN_GONE, kNobody,
     ""},
    {"PrtIdsAtAnApsPlace", kApsA, 0, 0, kPrtIds, kNoSerial, APS_OPEN_GONE, kNobody, ""},
    {"GebeIdsAtAnApsPlace", kApsB, 0, 0, kGebeIds, "APS-B", APS_OPEN_GONE, kNobody, ""},
    // Nobody is at the place.
    {"AddressNobodyHas", kNobody, kBus, 2 + kDevices, kApsIds, kNoSerial, APS_OPEN_GONE, kNobody,
     ""},
    {"BusNobodyHas", kNobody, 2, 2, kApsIds, "APS-A", APS_OPEN_GONE, kNobody, ""},
    // Without the vendor library the listed printer does not open; a printer that is not
    // there any more is gone all the same.
    {"GebeWithoutTheLibrary", kGebe, 0, 0, kGebeIds, "GB-7", APS_OPEN_NO_LIBRARY, kNobody, "",
     false},
    {"GebeOtherSerialWithoutTheLibrary", kGebe, 0, 0, kGebeIds, "GB-8", APS_OPEN_GONE, kNobody, "",
     false},
    {"ApsWithoutTheLibrary", kApsA, 0, 0, kApsIds, "APS-A", APS_OPEN_OPENED, kApsA, "APS-A", false},
    {"GebeAtAnAddressNobodyHas", kNobody, kBus, 2 + kDevices, kGebeIds, "GB-7", APS_OPEN_GONE,
     kNobody, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListedOpen, testing::ValuesIn(kOpenCases), CaseName());

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == kClient) {
        return run_client(argc - 2, argv + 2);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
