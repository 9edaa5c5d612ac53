#include "labeler_emulator.h"

namespace qmr::emu {
namespace {

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Reply answer(Bytes command, const std::string& text) {
    return Reply{std::move(command), {Piece{ascii(text), 0}}};
}

}  // namespace

DeviceSpec aps_mechanism(const std::string& firmware, const std::string& name) {
    DeviceSpec spec;
    spec.vendor_id = 0x1ad4;
    spec.product_id = 0x0011;
    spec.replies.push_back(answer({0x1B, 0x49}, name + std::string(8, ' ') + firmware));
    return spec;
}

DeviceSpec prt_printer(const std::string& firmware, const std::string& serial) {
    DeviceSpec spec;
    spec.vendor_id = 0x2aaf;
    spec.product_id = 0x5562;
    spec.serial = serial;
    spec.replies = {
        answer({0x1D, 0x49, 0x42}, "PRT"),
        answer({0x1D, 0x49, 0x43}, "PRT LP-80"),
        answer({0x1D, 0x49, 0x41}, firmware),
        answer({0x1D, 0x49, 0x44}, serial),
    };
    return spec;
}

}  // namespace qmr::emu
