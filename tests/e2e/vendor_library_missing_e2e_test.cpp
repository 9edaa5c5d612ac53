// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool on a machine without the GeBE vendor library (or with one that lacks calls): the
// APS and PRT labelers work as before, a GeBE printer does not open and standard error names
// the library.
#include <glib.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <optional>
#include <string>

#include "tool_run.h"

namespace {

using namespace e2e;
using qmr::emu::aps_mechanism;
using qmr::emu::Emulator;
using qmr::emu::gebe_printer;
using qmr::emu::prt_printer;

const std::string kApsBlock = "\tManufacturer: APS\n\tDevice: APS MRS-TP\n\tFirmware: 1.36\n\n";
const std::string kSoname = QMR_GEBE_SONAME;

// Takes the built stand-in off the loader's search path for one test, and runs the tool as it
// is installed: the one to run from the build tree would find the build's stand-in.
class WithoutVendorLibrary : public testing::Test {
  protected:
    void SetUp() override {
        if (g_file_test(QMR_GEBE_STANDIN_PATH, G_FILE_TEST_EXISTS)) {
            GTEST_SKIP() << "the stand-in is installed on this machine at " QMR_GEBE_STANDIN_PATH;
        }
        if (const char* path = g_getenv("LD_LIBRARY_PATH")) {
            saved_ = path;
        }
        g_unsetenv("LD_LIBRARY_PATH");
    }
    void TearDown() override {
        if (saved_) {
            g_setenv("LD_LIBRARY_PATH", saved_->c_str(), TRUE);
        }
    }

    // Standard error names the missing library, once.
    static void expect_library_named(const ToolRun& run) {
        int naming = 0;
        for (const std::string& line : run.log) {
            naming += line.find(kSoname) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(naming, 1) << testing::PrintToString(run.log);
    }

    static ToolRun run_installed(const Emulator& emulator, const std::vector<std::string>& args) {
        return run_program(QMR_INSTALLED_LABELER_PATH, emulator, args);
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(WithoutVendorLibrary, GebePrinterGivesNoPortAndTheReason) {
    Emulator emulator;
    const int gebe = emulator.add_device(gebe_printer());
    const ToolRun run =
        run_installed(emulator, {"--vendor", "19db", "--device", "4fdd", "--label"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nDevice not found at 19db:4fdd.\n");
    expect_library_named(run);
    EXPECT_TRUE(emulator.events(gebe).empty());  // nothing reached the printer
}

// Asked for a GeBE printer where none is attached, the tool still says what is missing to
// drive one.
TEST_F(WithoutVendorLibrary, NoPrinterAttachedStillNamesTheLibrary) {
    const Emulator emulator;
    const ToolRun run = run_installed(emulator, {"--vendor", "19db", "--device", "4fdd"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nDevice not found at 19db:4fdd.\n");
    expect_library_named(run);
}

// The document says the library is missing, not that no printer is there.
TEST_F(WithoutVendorLibrary, DocumentGivesTheMissingLibraryAsTheReason) {
    Emulator emulator;
    const int gebe = emulator.add_device(gebe_printer());
    const ToolRun run =
        run_installed(emulator, {"--vendor", "19db", "--device", "4fdd", "--label", "--json"});
    EXPECT_EQ(run.status, 1);
    g_autoptr(JsonParser) parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, run.out.c_str(), -1, nullptr)) << run.out;
    JsonObject* root = json_node_get_object(json_parser_get_root(parser));
    JsonObject* error = json_object_get_object_member(root, "error");
    ASSERT_NE(error, nullptr) << run.out;
    EXPECT_STREQ(json_object_get_string_member(error, "reason"), "no_vendor_library");
    EXPECT_NE(std::string(json_object_get_string_member(error, "message"))
                  .find("needs its maker's USB library"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(emulator.events(gebe).empty());  // nothing reached the printer
}

TEST_F(WithoutVendorLibrary, ALibraryLackingCallsIsNotUsed) {
    g_setenv("LD_LIBRARY_PATH", QMR_INCOMPLETE_GEBE_LIBRARY_DIR, TRUE);
    Emulator emulator;
    const int gebe = emulator.add_device(gebe_printer());
    const ToolRun run =
        run_installed(emulator, {"--vendor", "19db", "--device", "4fdd", "--label"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nDevice not found at 19db:4fdd.\n");
    expect_library_named(run);
    const std::string lacking =
        "lacks GeBEUSBPrinterGetAllPrinters, GeBEUSBPrinterOpenEx, "
        "GeBEUSBPrinterWrite, GeBEUSBPrinterRead";
    EXPECT_NE(testing::PrintToString(run.log).find(lacking), std::string::npos)
        << testing::PrintToString(run.log);
    EXPECT_TRUE(emulator.events(gebe).empty());  // nothing reached the printer
}

TEST_F(WithoutVendorLibrary, SearchFindsTheApsMechanismAsBefore) {
    Emulator emulator;
    emulator.add_device(gebe_printer());
    emulator.add_device(aps_mechanism());
    const ToolRun run = run_installed(emulator, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, found("1ad4:0011") + kApsBlock + "\n");
    EXPECT_TRUE(run.log.empty()) << testing::PrintToString(run.log);
}

TEST_F(WithoutVendorLibrary, PrtPrinterAnswersARawCommand) {
    Emulator emulator;
    const int prt = emulator.add_device(prt_printer());
    const ToolRun run = run_installed(emulator, {"--vendor", "2aaf", "--write", "1d 49 41"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\tAnswer: < 0x31 0x2e 0x30 0x2e 0x31 0x37 >\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(bulk_out(emulator.events(prt)).back(), (Bytes{0x1d, 0x49, 0x41}));
    EXPECT_TRUE(run.log.empty()) << testing::PrintToString(run.log);
}

}  // namespace
