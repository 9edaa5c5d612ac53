// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scenarios.h"

#include <sstream>

namespace bench {
namespace {

// Splits at whitespace, so runs of blanks and a trailing space yield no empty words, and blank
// text gives an empty list.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string word; in >> word;) {
        list.push_back(word);
    }
    return list;
}

// The trailing space has to stay: scenarios append more steps straight after it, and without it
// "flush" and "write" would fuse into the single word "flushwrite".
const std::string kIdentifyAps = "flush write 1b49 gather flush ";
const std::string kIdentifyPrt =
    "flush write 1d4942 gather write 1d4943 gather write 1d4941 gather write 1d4944 gather "
    "flush ";
const std::string kAps = "1ad4:0011";
const std::string kPrt = "2aaf:5562";

}  // namespace

std::vector<Scenario> scenarios(int busy_polls) {
    using namespace qmr::emu;
    const auto aps = [] { return aps_mechanism("1.36"); };
    // The version is repeated in what "write-answer" expects, as hex bytes: '1' is 0x31, '.' is
    // 0x2e and so on. Change both together.
    const auto prt = [] { return prt_printer("1.0.17"); };
    // Both captures are by value because the inner lambda is kept in the Scenario and called after
    // scenarios() has returned. Only the pointer to the firmware text is copied, so pass string
    // literals, which outlive every call.
    const auto calibrating = [busy_polls](const char* firmware) {
        return [busy_polls, firmware] {
            return calibrating_aps(firmware, {.busy_polls = busy_polls});
        };
    };
    const std::string detected = "Detected label: Len:62.50mm. - Gap:3.00mm.";
    const std::string serial = "Serial number: PRT2024001";
    // The initialisers are positional and follow the member order of Scenario. The bytes in a
    // row's tool arguments and in its steps describe the same exchange, such as "1d 49 41" and
    // "1d4941", so edit them together. "reset" alone skips the identification steps and expects a
    // non-zero status, 255.
    return {
        {"ident-aps", aps, {}, "", "Firmware: 1.36", 0, kAps, words(kIdentifyAps)},
        {"ident-prt", prt, {}, "", serial, 0, kPrt, words(kIdentifyPrt)},
        {"write-answer",
         prt,
         {"--write", "1d 49 41"},
         "",
         "Answer: < 0x31 0x2e 0x30 0x2e 0x31 0x37 >",
         0,
         kPrt,
         words(kIdentifyPrt + "write 1d4941 gather")},
        {"write-silent",
         aps,
         {"--write", "1d 54"},
         "",
         "Data <1d 54> written.",
         0,
         kAps,
         words(kIdentifyAps + "write 1d54 gather-none")},
        {"label", prt, {"--label"}, "", serial, 0, kPrt, words(kIdentifyPrt + "write 1d54")},
        {"calibrate-prt",
         prt,
         {"--calibrate_prt", "2"},
         "",
         serial,
         0,
         kPrt,
         words(kIdentifyPrt + "write 1b43021e1e0101")},
        {"head-17",
         [] { return prt_with_setting_mode("1.0.17"); },
         {"--head", "1"},
         "",
         "Width correctly set to 80 mm.",
         0,
         kPrt,
         words(kIdentifyPrt +
               "write 12d7d4b6a8d2e5d6b8c1ee6d0001 write 1d2845030001494e gather "
               "write 1d28450300110131 write 1d284502001201 gather write 1d28450400024f5554")},
        {"reset",
         aps,
         {"--reset"},
         "",
         "Reset done!",
         255,
         kAps,
         words("flush control-out 41 02 sleep 2000")},
        {"calibrate-37",
         calibrating("1.37"),
         {"--calibrate"},
         "\n\n\ny\n",
         detected,
         0,
         kAps,
         words(kIdentifyAps +
               "write 1d5940 gather write 1d5940 gather write 1d5978 gather write 1d45 "
               "poll 200 gather")},
        {"calibrate-36",
         calibrating("1.36"),
         {"--calibrate"},
         "\ny\n",
         detected,
         0,
         kAps,
         words(kIdentifyAps + "write 1d59 gather write 1d45 poll 200 gather")},
    };
}

}  // namespace bench
