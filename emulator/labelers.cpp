// SPDX-License-Identifier: LGPL-2.1-or-later
#include "labeler_emulator.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "labeler_families.h"

namespace qmr::emu {
namespace {

// A device with the identifiers the family table gives this kind.
template <Kind kind>
DeviceSpec device_of_family() {
    // Checked at compile time, so a kind without a row fails the build rather than a test run.
    static_assert(row_of_kind(kind) < kLabelerFamilies.size(),
                  "a labeler kind without a row in the family table");
    constexpr const LabelerFamily& family = family_row(kind);
    DeviceSpec spec;
    spec.vendor_id = family.vendor_id;
    spec.product_id = family.product_id;
    return spec;
}

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The single piece keeps the default arrival, so the whole text goes to one IN transfer, with no
// terminating NUL.
Reply answer(Bytes command, const std::string& text) {
    return Reply{std::move(command), {Piece{ascii(text)}}};
}

}  // namespace

// With the defaults the answer is 22 bytes: 10 for the name, 8 spaces, 4 for the firmware.
DeviceSpec aps_mechanism(const std::string& firmware, const std::string& name) {
    DeviceSpec spec = device_of_family<Kind::Aps>();
    spec.replies.push_back(answer({0x1B, 0x49}, name + std::string(8, ' ') + firmware));
    return spec;
}

// `serial` goes into both the USB descriptor and the last reply; code that changes one later must
// change the other.
DeviceSpec prt_printer(const std::string& firmware, const std::string& serial) {
    DeviceSpec spec = device_of_family<Kind::Prt>();
    spec.serial = serial;
    spec.replies = {
        answer({0x1D, 0x49, 0x42}, "PRT"),
        answer({0x1D, 0x49, 0x43}, "PRT LP-80"),
        answer({0x1D, 0x49, 0x41}, firmware),
        answer({0x1D, 0x49, 0x44}, serial),
    };
    return spec;
}

DeviceSpec gebe_printer(const std::string& serial) {
    DeviceSpec spec = device_of_family<Kind::Gebe>();
    spec.serial = serial;
    spec.manufacturer = "GeBE";
    spec.product = "GeBE USB Printer";
    spec.interface_class = 7;
    // Not the labelers' pipes, so a client that assumes those numbers misses this printer.
    spec.bulk_out_endpoint = 0x01;
    spec.bulk_in_endpoint = 0x81;
    spec.replies.push_back(Reply{{0x1B, 0x6B}, {Piece{{0x80}}}});
    return spec;
}

}  // namespace qmr::emu

namespace qmr::emu {
namespace {

// The size test comes first because std::equal would read past the end of a shorter `bytes`.
bool starts_with(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

DeviceSpec calibrating_aps(const std::string& firmware, const ApsCalibration& calibration) {
    DeviceSpec spec = aps_mechanism(firmware);
    // Two busy polls give 10 10 00, and the final 00 then repeats; `busy_polls` must not be
    // negative, since the cast would make it a huge count.
    spec.control_in_answers.assign(static_cast<std::size_t>(calibration.busy_polls), 0x10);
    spec.control_in_answers.push_back(0x00);
    if (!calibration.label_result.empty()) {
        spec.replies.push_back(Reply{{0x1D, 0x45}, {Piece{calibration.label_result}}});
    }
    // The handler is called with the device locked, so the reading counter needs no lock.
    auto readings_given = std::make_shared<std::size_t>(0);
    // Captures a copy of `calibration`, which the handler outlives; copies of the spec share one
    // reading counter.
    spec.on_command = [calibration,
                       readings_given](const Bytes& command) -> std::optional<std::vector<Piece>> {
        // Tested before the store request, whose three-byte pattern 1D 59 40 would also match;
        // 0x40 therefore can't be stored.
        const bool reading = command == Bytes{0x1D, 0x59} || command == Bytes{0x1D, 0x59, 0x40};
        if (reading) {
            const Bytes& readings = calibration.readings;
            if (readings.empty()) {
                // An empty list means handled without an answer, whereas nullopt would go on to
                // search `replies`.
                return std::vector<Piece>{};
            }
            // Readings {40, 200} give 40, 200, 200 and so on; the empty case has returned already,
            // so size() - 1 can't wrap.
            const std::size_t index = std::min(*readings_given, readings.size() - 1);
            ++*readings_given;
            return std::vector<Piece>{Piece{{readings[index]}}};
        }
        if (command.size() == 3 && starts_with(command, {0x1D, 0x59})) {
            const std::uint8_t held = calibration.held.value_or(command[2]);
            return std::vector<Piece>{Piece{{0x00, held}}};
        }
        return std::nullopt;
    };
    return spec;
}

DeviceSpec prt_with_setting_mode(const std::string& firmware, const PrtSettingMode& mode,
                                 std::shared_ptr<std::atomic<std::uint8_t>> held_width) {
    DeviceSpec spec = prt_printer(firmware);
    struct State {
        bool in_setting_mode = false;
        std::shared_ptr<std::atomic<std::uint8_t>> width;
    };
    auto state = std::make_shared<State>();
    state->width = held_width ? std::move(held_width)
                              : std::make_shared<std::atomic<std::uint8_t>>(mode.width);
    // A caller's `held_width` may hold another value, so it is set here, before any command can
    // read it.
    state->width->store(mode.width);
    spec.on_command = [mode, state](const Bytes& command) -> std::optional<std::vector<Piece>> {
        using Answer = PrtSettingMode::Answer;
        if (command == Bytes{0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E}) {
            // Only Accept opens the setting mode; after Refuse or Silent, width writes and
            // read-backs have no effect.
            state->in_setting_mode = mode.answer == Answer::Accept;
            if (mode.answer == Answer::Silent) {
                return std::vector<Piece>{};
            }
            return std::vector<Piece>{Piece{state->in_setting_mode ? mode.accept : mode.refusal}};
        }
        if (command.size() == 8 &&
            starts_with(command, {0x1D, 0x28, 0x45, 0x03, 0x00, 0x11, 0x01})) {
            if (state->in_setting_mode && !mode.keeps_width) {
                // '1' (0x31) becomes 1. Other bytes aren't rejected, '5' becoming 5, so readers of
                // the width must cope with codes above 1.
                state->width->store(static_cast<std::uint8_t>(command[7] - '0'));
            }
            // Stored or ignored, a write gets no answer; the host can tell only by reading back.
            return std::vector<Piece>{};
        }
        if (command == Bytes{0x1D, 0x28, 0x45, 0x02, 0x00, 0x12, 0x01}) {
            if (mode.silent_read_back || !state->in_setting_mode) {
                return std::vector<Piece>{};
            }
            // The code returns as a digit: width 1 answers 12 01 31.
            return std::vector<Piece>{
                Piece{{0x12, 0x01, static_cast<std::uint8_t>('0' + state->width->load())}}};
        }
        if (command == Bytes{0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}) {
            // The width survives leaving, but needs the mode entered again before it can be
            // changed or read back.
            state->in_setting_mode = false;
            return std::vector<Piece>{};
        }
        return std::nullopt;
    };
    return spec;
}

}  // namespace qmr::emu
