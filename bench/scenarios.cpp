#include "scenarios.h"

namespace bench {
namespace {

// Throws away stale input; with none waiting, one read meets the silence.
Step flush() {
    return {{"flush"}, 1, kSilenceUs};
}

Step write(const std::string& hex) {
    return {{"write", hex}, 1, 0};
}

// An answer that comes in one piece: the read that brings it, then the silence that ends it.
Step gather_answer() {
    return {{"gather"}, 2, kSilenceUs};
}

// No answer comes: one silence is all that shows it. (The tool reads twice; see the report.)
Step gather_nothing() {
    return {{"gather"}, 1, kSilenceUs};
}

Step poll_until_idle(int busy_polls) {
    return {{"poll", "200"}, busy_polls + 1, (busy_polls + 1) * kPollPauseUs};
}

std::vector<Step> identify_aps() {
    return {flush(), write("1b49"), gather_answer(), flush()};
}

std::vector<Step> identify_prt() {
    std::vector<Step> steps{flush()};
    for (const char* item : {"42", "43", "41", "44"}) {
        steps.push_back(write(std::string("1d49") + item));
        steps.push_back(gather_answer());
    }
    steps.push_back(flush());
    return steps;
}

std::vector<Step> operator+(std::vector<Step> head, const std::vector<Step>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

std::vector<Scenario> scenarios(int busy_polls) {
    using qmr::emu::calibrating_aps;
    const auto aps = [] { return qmr::emu::aps_mechanism("1.36"); };
    const auto prt = [] { return qmr::emu::prt_printer("1.0.17"); };
    const std::string aps_id = "1ad4:0011";
    const std::string prt_id = "2aaf:5562";
    const std::string busy = std::to_string(busy_polls);
    std::vector<Scenario> list;

    list.push_back({"ident-aps", "identification, APS 1.36", aps, aps_id, {}, "", "Firmware: 1.36",
                    0, identify_aps()});
    list.push_back({"ident-prt", "identification, PRT 1.0.17", prt, prt_id, {}, "",
                    "Serial number: PRT2024001", 0, identify_prt()});
    list.push_back({"write-answer", "--write \"1d 49 41\" (answered), PRT", prt, prt_id,
                    {"--write", "1d 49 41"}, "", "Answer: < 0x31 0x2e 0x30 0x2e 0x31 0x37 >", 0,
                    identify_prt() + std::vector<Step>{write("1d4941"), gather_answer()}});
    list.push_back({"write-silent", "--write \"1d 54\" (no answer), APS", aps, aps_id,
                    {"--write", "1d 54"}, "", "Data <1d 54> written.", 0,
                    identify_aps() + std::vector<Step>{write("1d54"), gather_nothing()}});
    list.push_back({"label", "--label, PRT", prt, prt_id, {"--label"}, "",
                    "Serial number: PRT2024001", 0,
                    identify_prt() + std::vector<Step>{write("1d54")}});
    list.push_back({"calibrate-prt", "--calibrate_prt 2, PRT", prt, prt_id,
                    {"--calibrate_prt", "2"}, "", "Serial number: PRT2024001", 0,
                    identify_prt() + std::vector<Step>{write("1b43021e1e0101")}});
    list.push_back(
        {"head-17", "--head 1, PRT revision 17",
         [] { return qmr::emu::prt_with_setting_mode("1.0.17"); }, prt_id, {"--head", "1"}, "",
         "Width correctly set to 80 mm.", 0,
         identify_prt() + std::vector<Step>{write("12d7d4b6a8d2e5d6b8c1ee6d0001"),
                                            write("1d2845030001494e"), gather_answer(),
                                            write("1d28450300110131"), write("1d284502001201"),
                                            gather_answer(), write("1d28450400024f5554")}});
    list.push_back({"reset", "--reset, APS", aps, aps_id, {"--reset"}, "", "Reset done!", 255,
                    {flush(), {{"control-out", "41", "02"}, 1, 0}, {{"sleep", "2000"}, 0,
                                                                    kResetPauseUs}}});
    list.push_back(
        {"calibrate-37", "--calibrate, APS 1.37, " + busy + " busy polls",
         [busy_polls] { return calibrating_aps("1.37", {.busy_polls = busy_polls}); }, aps_id,
         {"--calibrate"}, "\n\n\ny\n", "Detected label: Len:62.50mm. - Gap:3.00mm.", 0,
         identify_aps() + std::vector<Step>{write("1d5940"), gather_answer(), write("1d5940"),
                                            gather_answer(), write("1d5978"), gather_answer(),
                                            write("1d45"), poll_until_idle(busy_polls),
                                            gather_answer()}});
    list.push_back(
        {"calibrate-36", "--calibrate, APS 1.36, " + busy + " busy polls",
         [busy_polls] { return calibrating_aps("1.36", {.busy_polls = busy_polls}); }, aps_id,
         {"--calibrate"}, "\ny\n", "Detected label: Len:62.50mm. - Gap:3.00mm.", 0,
         identify_aps() + std::vector<Step>{write("1d59"), gather_answer(), write("1d45"),
                                            poll_until_idle(busy_polls), gather_answer()}});
    return list;
}

std::vector<std::string> step_words(const Scenario& scenario) {
    std::vector<std::string> words;
    for (const Step& step : scenario.steps) {
        words.insert(words.end(), step.words.begin(), step.words.end());
    }
    return words;
}

int minimum_transfers(const Scenario& scenario) {
    int total = 0;
    for (const Step& step : scenario.steps) {
        total += step.minimum_transfers;
    }
    return total;
}

std::int64_t minimum_wait_us(const Scenario& scenario) {
    std::int64_t total = 0;
    for (const Step& step : scenario.steps) {
        total += step.minimum_wait_us;
    }
    return total;
}

}  // namespace bench
