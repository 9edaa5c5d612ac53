// SPDX-License-Identifier: LGPL-2.1-or-later
// What the benchmark reads from a device's record, and the protocol minimum it holds each run
// to. No timing here: the benchmarks themselves never run under CTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "record.h"
#include "scenarios.h"

namespace {

using qmr::emu::Bytes;
using qmr::emu::Event;
using qmr::emu::EventKind;

Event of_kind(EventKind kind) {
    Event e;
    e.kind = kind;
    return e;
}

Event bulk_in(int status, Bytes data = {}) {
    Event e = of_kind(EventKind::BulkIn);
    e.endpoint = 0x82;
    e.status = status;
    e.data = std::move(data);
    return e;
}

Event bulk_out(Bytes data) {
    Event e = of_kind(EventKind::BulkOut);
    e.endpoint = 0x02;
    e.data = std::move(data);
    return e;
}

Event control(std::uint8_t type, std::uint8_t request, Bytes data = {}) {
    Event e = of_kind(EventKind::Control);
    e.setup = {type, request, 0, 0, 0, 0, static_cast<std::uint8_t>(data.size()), 0};
    e.data = std::move(data);
    return e;
}

Event other(EventKind kind) {
    return of_kind(kind);
}

struct FloorCase {
    std::string name;
    std::vector<Event> events;
    std::int64_t floor_us;
};

class Floor : public testing::TestWithParam<FloorCase> {};

TEST_P(Floor, CountsOnlyWhatTheProtocolForces) {
    EXPECT_EQ(bench::floor_us(GetParam().events), GetParam().floor_us);
}

INSTANTIATE_TEST_SUITE_P(
    Records, Floor,
    testing::Values(
        FloorCase{"Nothing", {}, 0},
        FloorCase{"AnswerThenSilence",
                  {bulk_out({0x1B, 0x49}), bulk_in(0, {'A'}), bulk_in(-ENOENT)},
                  100'000},
        // An unplugged or closed device ends a read too, but not by waiting out its time-out.
        FloorCase{
            "ReadsEndedOtherwise", {bulk_in(-ENODEV), bulk_in(-ESHUTDOWN), bulk_in(-EPIPE)}, 0},
        FloorCase{"ResetPause", {bulk_in(-ENOENT), control(0x41, 0x02)}, 2'100'000},
        FloorCase{
            "PollPauses",
            {control(0xC1, 0x01, {0x10}), control(0xC1, 0x01, {0x10}), control(0xC1, 0x01, {0x00})},
            600'000},
        FloorCase{"OtherRequestsCostNothing",
                  {control(0x80, 0x06, {0x12}), control(0x41, 0x03), other(EventKind::Claim),
                   other(EventKind::GetDriver), other(EventKind::Release)},
                  0}),
    [](const testing::TestParamInfo<FloorCase>& param) { return param.param.name; });

TEST(TransferSignature, KeepsTransfersWithTheirBytesAndOutcome) {
    const std::vector<Event> events{
        other(EventKind::GetDriver), other(EventKind::Claim), bulk_out({0x1D, 0x54}),
        bulk_in(0, {0x31, 0x2E}),    bulk_in(-ENOENT),        control(0xC1, 0x01, {0x10}),
        other(EventKind::Release)};
    EXPECT_EQ(bench::transfer_signature(events), "out 1d54 0\nin 312e 0\nin  " +
                                                     std::to_string(-ENOENT) +
                                                     "\ncontrol c101000000000100 10 0\n");
    EXPECT_EQ(bench::transfer_count(events), 4);
}

TEST(TransferSignature, TellsApartWhatAComparisonMustCatch) {
    const auto one = [](const Event& e) { return bench::transfer_signature({e}); };
    EXPECT_NE(one(bulk_out({0x1D, 0x54})), one(bulk_out({0x1D, 0x55})));
    EXPECT_NE(one(bulk_in(0)), one(bulk_in(-ENOENT)));
    EXPECT_NE(one(bulk_in(0, {0x01})), one(bulk_in(0, {0x02})));
    EXPECT_NE(one(control(0x41, 0x02)), one(control(0xC1, 0x01)));
}

struct MinimumCase {
    std::string key;
    int transfers;
    std::int64_t wait_us;
};

class ProtocolMinimum : public testing::TestWithParam<MinimumCase> {};

bench::Minimum minimum_of(const std::string& key, int busy_polls) {
    for (const bench::Scenario& scenario : bench::scenarios(busy_polls)) {
        if (scenario.key == key) {
            return bench::protocol_minimum(scenario.steps, busy_polls);
        }
    }
    ADD_FAILURE() << "no run " << key;
    return {-1, -1};
}

// Worked out by hand from the protocol: a flush or a silence 100 ms, a poll pause 200 ms, the
// reset 2 s; one transfer per write, an answered exchange two reads, an unanswered one a read.
TEST_P(ProtocolMinimum, MatchesTheHandCount) {
    const MinimumCase& c = GetParam();
    const bench::Minimum minimum = minimum_of(c.key, 3);
    EXPECT_EQ(minimum.transfers, c.transfers);
    EXPECT_EQ(minimum.wait_us, c.wait_us);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProtocolMinimum,
    testing::Values(MinimumCase{"ident-aps", 5, 300'000},
                    // flush, four questions each answered then silent, flush
                    MinimumCase{"ident-prt", 14, 600'000}, MinimumCase{"write-answer", 17, 700'000},
                    MinimumCase{"write-silent", 7, 400'000}, MinimumCase{"label", 15, 600'000},
                    MinimumCase{"calibrate-prt", 15, 600'000},
                    // identification, custom width, setting mode in, width, read back, out
                    MinimumCase{"head-17", 23, 800'000}, MinimumCase{"reset", 2, 2'100'000},
                    // identification, three readings, 1d 45, 3 busy polls and 1 idle, result
                    MinimumCase{"calibrate-37", 21, 1'500'000},
                    MinimumCase{"calibrate-36", 15, 1'300'000}),
    [](const testing::TestParamInfo<MinimumCase>& param) {
        std::string name = param.param.key;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

TEST(ProtocolMinimumOfCalibration, GrowsWithTheBusyPolls) {
    EXPECT_EQ(minimum_of("calibrate-37", 0).wait_us, 900'000);
    EXPECT_EQ(minimum_of("calibrate-37", 5).wait_us, 1'900'000);
    EXPECT_EQ(minimum_of("calibrate-37", 5).transfers, 23);
}

}  // namespace
