/*
 * Reduces the samples of a benchmark to medians and quartiles and renders them as a terminal
 * table, a Markdown report, an SVG timeline and CSV. analyse() comes first: it pairs tool and
 * reference runs by repetition, collects failures and flags, and fills Analysis::values with
 * preformatted text. Both tables read that Analysis, and the Markdown report also passes values to
 * fill_in(), which puts them into the prose at {{key}}. The timeline and the CSV work on the raw
 * samples. Analysis keeps pointers to the scenarios and start-up programs it was given, so those
 * must outlive it.
 */
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace bench {
namespace {

using qmr::emu::Event;
using qmr::emu::EventKind;

// The comparison is strict, so a median of exactly 2.0 raises no flag. The headings of both flag
// lists spell out "2 ms" as text and have to change together with this value.
constexpr double kNoticeableMs = 2.0;  // what the tool may add above the reference client

// Declared apart from its definition because GCC does not accept an attribute in this position on
// a definition. It makes the compiler check the arguments against a literal format, which matters
// as they pass through varargs unchecked otherwise.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // Text is cut at 511 bytes without any sign of it, so long or unbounded pieces belong in a
    // std::string joined with +, not in one call.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

double to_ms(std::int64_t us) {
    return static_cast<double>(us) / 1000.0;
}

std::string ms(double value) {
    return fmt("%.1f", value);
}

// Keeps the sign for differences: 2.34 gives "+2.3" and a small negative such as -0.04 gives
// "-0.0".
std::string signed_ms(double value) {
    return fmt("%+.1f", value);
}

std::string spread(const Stats& s) {
    return fmt("%.1f (%.1f–%.1f)", s.median, s.p25, s.p75);
}

// Interpolates linearly between the two nearest ranks of a list that must already be in ascending
// order. For {1, 2, 3, 10} and q = 0.25, at is 0.75, so the result lies three quarters of the way
// from 1 to 2: 1.75. An empty list has to leave early, because size() - 1 would wrap around.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(at));
    // At the last rank low + 1 would lie past the end. The clamp makes both neighbours the same
    // element, so a list of one value returns that value for any q from 0 to 1.
    const auto high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

// Applies one accessor to each sample and summarises the results, so per_client() can name a
// measure with a one-line lambda.
template <typename F>
Stats stats_of(const std::vector<const Sample*>& samples, F value) {
    std::vector<double> values;
    for (const Sample* sample : samples) {
        values.push_back(value(*sample));
    }
    return stats(values);
}

// Meant for lists already known to differ. The first unequal position is reported counting from 1;
// if the shorter list is a prefix of the longer, only the lengths differ and the two counts are
// given instead.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                             const char* name) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return fmt("transfer %zu: tool \"%s\", %s \"%s\"", i + 1, a[i].c_str(), name,
                       b[i].c_str());
        }
    }
    return fmt("tool %zu transfers, %s %zu", a.size(), name, b.size());
}

// Summarises each measure separately, so the medians of one PerClient may come from different runs
// and need not add up. The caller passes only samples without a problem.
Analysis::PerClient per_client(const std::vector<const Sample*>& good) {
    Analysis::PerClient c;
    c.good = good.size();
    c.wall = stats_of(good, [](const Sample& s) { return s.wall_ms(); });
    c.floor = stats_of(good, [](const Sample& s) { return s.floor_ms(); });
    c.startup = stats_of(good, [](const Sample& s) { return s.startup_ms(); });
    c.tail = stats_of(good, [](const Sample& s) { return s.tail_ms(); });
    c.active = stats_of(good, [](const Sample& s) { return s.active_over_floor_ms(); });
    c.cpu = stats_of(good, [](const Sample& s) { return s.cpu_ms(); });
    c.user = stats_of(good, [](const Sample& s) { return to_ms(s.run.user_us); });
    c.system = stats_of(good, [](const Sample& s) { return to_ms(s.run.system_us); });
    c.rss = stats_of(good, [](const Sample& s) { return static_cast<double>(s.run.max_rss_kib); });
    c.emulator_cpu = stats_of(good, [](const Sample& s) { return to_ms(s.emulator_cpu_us); });
    c.exchange = stats_of(good, [](const Sample& s) { return first_exchange_ms(s); });
    c.preempted = stats_of(
        good, [](const Sample& s) { return static_cast<double>(s.run.involuntary_switches); });
    for (const Sample* sample : good) {
        const int count = sample->transfers();
        // The first sample sets the count and each later one must match it. Counts of 12, 12, 13
        // end as -1, which the Transfers table prints as "varies"; the loop stops there so that a
        // later sample cannot overwrite the mark.
        c.transfers = sample == good.front() || c.transfers == count ? count : -1;
        if (c.transfers == -1) {
            break;
        }
    }
    return c;
}

// Tool minus reference differences in ms, gathered over all scenarios. Each pair adds one value to
// each of the five lists, so they stay equally long and the size of total is the number of pairs.
struct PooledValues {
    std::vector<double> total, startup, active, exit, cpu;
};

// Sorts out failed samples, summarises each client, then matches clients by repetition number:
// first for the time differences, then for the transfers they made. Besides its return value it
// appends to the shared pooled lists and to the mismatches and failures of analysis.
Analysis::PerScenario per_scenario(const ScenarioResult& result, Analysis& analysis,
                                   PooledValues& pooled) {
    Analysis::PerScenario out;
    out.scenario = result.scenario;
    const Scenario& scenario = *result.scenario;
    out.minimum_transfers = minimum_transfers(scenario);
    out.minimum_wait_ms = static_cast<double>(minimum_wait_us(scenario)) / 1000.0;
    // Only good samples get in, so a repetition that failed for one client finds no partner and
    // drops out of the comparisons. The pointers refer to the samples inside result.
    std::map<Client, std::map<int, const Sample*>> by_rep;
    for (const auto& [client, samples] : result.samples) {
        std::vector<const Sample*> good;
        for (const Sample& sample : samples) {
            if (sample.problem.empty()) {
                good.push_back(&sample);
                by_rep[client][sample.rep] = &sample;
            } else {
                // Repetitions are stored from 0 and shown from 1, here as in the other output.
                out.problems.push_back(fmt("%s %s, repetition %d: %s", scenario.key.c_str(),
                                           client_name(client), sample.rep + 1,
                                           sample.problem.c_str()));
            }
        }
        out.clients[client] = per_client(good);
    }
    std::vector<double> paired;
    for (const auto& [rep, tool] : by_rep[Client::Tool]) {
        // Indexing may insert an empty entry for a client without good samples. That is harmless
        // while the loop runs over another entry, since inserting into a std::map leaves
        // references to its elements valid.
        const auto found = by_rep[Client::Reference].find(rep);
        if (found != by_rep[Client::Reference].end()) {
            const Sample& ref = *found->second;
            // Subtracting within a repetition removes what both runs shared, such as the load of
            // the machine at that time. A tool run of 512.0 ms against a reference run of 509.5 ms
            // contributes +2.5, whatever the other repetitions took.
            paired.push_back(tool->wall_ms() - ref.wall_ms());
            pooled.total.push_back(tool->wall_ms() - ref.wall_ms());
            pooled.startup.push_back(tool->startup_ms() - ref.startup_ms());
            pooled.active.push_back(tool->active_over_floor_ms() - ref.active_over_floor_ms());
            pooled.exit.push_back(tool->tail_ms() - ref.tail_ms());
            pooled.cpu.push_back(tool->cpu_ms() - ref.cpu_ms());
        }
    }
    out.tool_minus_reference = stats(paired);
    for (const Client other : {Client::Reference, Client::Peer}) {
        std::string verdict = "yes";
        for (const auto& [rep, tool] : by_rep[Client::Tool]) {
            const auto found = by_rep[other].find(rep);
            if (found == by_rep[other].end()) {
                continue;
            }
            // The device's recorded events are compared through their signatures, in order; the
            // first repetition that differs settles the verdict and is the one quoted.
            const auto mine = transfer_signature(tool->events);
            const auto theirs = transfer_signature(found->second->events);
            if (mine != theirs) {
                verdict = fmt("no (repetition %d, %s)", rep + 1,
                              first_difference(mine, theirs, client_name(other)).c_str());
                break;
            }
        }
        // With one side empty the loop above compares nothing and leaves "yes" standing, so the
        // verdict is replaced here.
        if (by_rep[other].empty() || by_rep[Client::Tool].empty()) {
            verdict = "not measured";
        }
        out.same_transfers[other] = verdict;
        // The exact text "yes" is the mark of success, also for terminal_table(). Everything else,
        // "not measured" included, is listed as a mismatch.
        if (verdict != "yes") {
            analysis.mismatches.push_back(scenario.key + " " + client_name(other) + ": " + verdict);
        }
    }
    analysis.failures.insert(analysis.failures.end(), out.problems.begin(), out.problems.end());
    return out;
}

// Stores the figures of one scenario as finished text under "<scenario key>.<name>", the names a
// template can quote through fill_in(). It needs all three clients to have good runs: at() throws
// for a missing client, and the ratios divide by the tool's medians.
void remember(Analysis& analysis, const Analysis::PerScenario& s) {
    auto& v = analysis.values;
    const std::string k = s.scenario->key + ".";
    const auto& tool = s.clients.at(Client::Tool);
    const auto& ref = s.clients.at(Client::Reference);
    const auto& peer = s.clients.at(Client::Peer);
    const double floor = tool.floor.median;
    v[k + "floor"] = ms(floor);
    v[k + "min_floor"] = ms(s.minimum_wait_ms);
    v[k + "tool"] = ms(tool.wall.median);
    v[k + "ref"] = ms(ref.wall.median);
    v[k + "peer"] = ms(peer.wall.median);
    v[k + "tool_over"] = ms(tool.wall.median - floor);
    // Each client is measured against its own floor, because a client that makes other reads also
    // has other forced waits.
    v[k + "ref_over"] = ms(ref.wall.median - ref.floor.median);
    v[k + "peer_over"] = ms(peer.wall.median - peer.floor.median);
    // This is the median of the paired differences, not the difference of the medians. With tool
    // runs 10, 20, 30 and reference runs 9, 12, 29 the pairs give 1, 8, 1 and so a median of 1,
    // while the medians 20 and 12 differ by 8. The startup, active and tail deltas below are of
    // the second sort.
    v[k + "tool_minus_ref"] = signed_ms(s.tool_minus_reference.median);
    v[k + "tool_minus_ref_iqr"] =
        fmt("%.1f to %.1f", s.tool_minus_reference.p25, s.tool_minus_reference.p75);
    v[k + "peer_ratio"] = fmt("%.2f", peer.wall.median / tool.wall.median);
    v[k + "peer_over_ratio"] = fmt("%.1f", (peer.wall.median - peer.floor.median) /
                                               (tool.wall.median - floor));
    v[k + "startup_tool"] = ms(tool.startup.median);
    v[k + "startup_ref"] = ms(ref.startup.median);
    v[k + "startup_peer"] = ms(peer.startup.median);
    v[k + "startup_delta"] = signed_ms(tool.startup.median - ref.startup.median);
    v[k + "active_delta"] = signed_ms(tool.active.median - ref.active.median);
    v[k + "tail_delta"] = signed_ms(tool.tail.median - ref.tail.median);
    v[k + "active_tool"] = ms(tool.active.median);
    v[k + "active_ref"] = ms(ref.active.median);
    v[k + "exchange_tool"] = fmt("%.2f", tool.exchange.median);
    v[k + "exchange_ref"] = fmt("%.2f", ref.exchange.median);
    v[k + "exchange_peer"] = fmt("%.2f", peer.exchange.median);
    v[k + "active_peer"] = ms(peer.active.median);
    v[k + "tail_tool"] = ms(tool.tail.median);
    v[k + "tail_ref"] = ms(ref.tail.median);
    v[k + "transfers_tool"] = std::to_string(tool.transfers);
    v[k + "transfers_min"] = std::to_string(s.minimum_transfers);
    v[k + "cpu_tool"] = ms(tool.cpu.median);
    v[k + "cpu_ref"] = ms(ref.cpu.median);
    v[k + "cpu_peer"] = ms(peer.cpu.median);
    v[k + "emu_cpu"] = ms(tool.emulator_cpu.median);
    v[k + "rss_tool"] = fmt("%.0f", tool.rss.median);
    v[k + "rss_ref"] = fmt("%.0f", ref.rss.median);
    v[k + "rss_peer"] = fmt("%.0f", peer.rss.median);
    v[k + "preempted_tool"] = fmt("%.0f", tool.preempted.median);
    v[k + "preempted_ref"] = fmt("%.0f", ref.preempted.median);
}

std::string scenario_label(const Analysis::PerScenario& s) {
    return s.scenario->key;
}

// The names must match the kinds that segments() assigns and the legend lists. A name not found
// here is drawn in the grey of "exit".
const char* svg_colour(const std::string& kind) {
    if (kind == "start") return "#b0b0b0";
    if (kind == "silence") return "#9ecae1";
    if (kind == "transfer") return "#d94801";
    if (kind == "request") return "#6a51a3";
    if (kind == "pause") return "#fdd0a2";
    if (kind == "between") return "#31a354";
    return "#737373";  // exit
}

// Works character by character on the input, so the ampersand of an entity it has just written is
// not escaped again.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Table cells break only on a pipe.
std::string md_cell(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // An unescaped pipe would start a new column and shift the rest of the row: a|b becomes
        // a\|b.
        out += c == '|' ? std::string("\\|") : std::string(1, c);
    }
    return out;
}

// Shows at most the given number of bytes and marks a cut with an ellipsis. With a limit of 4, the
// five bytes 1d 49 41 00 ff give "1d 49 41 00 …".
std::string spaced_hex(const qmr::emu::Bytes& bytes, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        text += fmt(i == 0 ? "%02x" : " %02x", bytes[i]);
    }
    if (bytes.size() > most) {
        text += " …";
    }
    return text;
}

}  // namespace

// Takes the values by copy because it sorts them, which both quantile() and the minimum and
// maximum rely on. For an empty list only n is set, so callers can test n before they use the
// rest.
Stats stats(std::vector<double> values) {
    Stats s;
    s.n = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.median = quantile(values, 0.5);
    s.p25 = quantile(values, 0.25);
    s.p75 = quantile(values, 0.75);
    s.min = values.front();
    s.max = values.back();
    return s;
}

// Handles scenarios first, then the pooled pairs, then the start-up programs, and last the
// comparisons between programs, which look up finished entries.
Analysis analyse(const std::vector<ScenarioResult>& results,
                 const std::vector<StartupResult>& startup) {
    Analysis analysis;
    PooledValues pooled;
    // Starting values outside any expected result: the first measured scenario replaces them, and
    // if none was measured most stays below least, which is tested after the loop.
    double least = 1e9, most = -1e9;
    double ref_least = 1e9, ref_most = -1e9;
    for (const ScenarioResult& result : results) {
        // Pairs are pooled inside this call, before the check below, so a scenario left out of the
        // tables for want of a good peer run still counts in the pooled figures.
        Analysis::PerScenario s = per_scenario(result, analysis, pooled);
        const auto& tool = s.clients[Client::Tool];
        // The figures below need all three clients. A scenario that lacks one is still stored, so
        // the tables can say it was not measured, but it adds no values, no flags and nothing to
        // the ranges.
        if (tool.good == 0 || s.clients[Client::Reference].good == 0 ||
            s.clients[Client::Peer].good == 0) {
            analysis.scenarios.push_back(std::move(s));
            continue;
        }
        const auto& ref = s.clients[Client::Reference];
        ref_least = std::min(ref_least, ref.wall.median - ref.floor.median);
        ref_most = std::max(ref_most, ref.wall.median - ref.floor.median);
        const double added = s.tool_minus_reference.median;
        least = std::min(least, added);
        most = std::max(most, added);
        // Only the median decides; the quartiles in the message let the reader judge how firm it
        // is.
        if (added > kNoticeableMs) {
            analysis.above_reference.push_back(
                fmt("%s: the tool takes %+.1f ms (median of paired repetitions; middle half "
                    "%.1f to %.1f) over the reference client",
                    s.scenario->key.c_str(), added, s.tool_minus_reference.p25,
                    s.tool_minus_reference.p75));
        }
        if (tool.transfers != s.minimum_transfers) {
            analysis.above_minimum.push_back(
                fmt("%s: %d transfers where the protocol needs %d; its floor %.0f ms where %.0f "
                    "ms would do",
                    s.scenario->key.c_str(), tool.transfers, s.minimum_transfers,
                    tool.floor.median, s.minimum_wait_ms));
        }
        remember(analysis, s);
        // Moved last, because tool and ref above refer into s and must not be used afterwards.
        analysis.scenarios.push_back(std::move(s));
    }
    // False when no scenario was measured. The range keys then stay absent, and fill_in() shows a
    // marker instead of the starting values.
    if (most >= least) {
        analysis.values["tool_minus_ref.min"] = signed_ms(least);
        analysis.values["tool_minus_ref.max"] = signed_ms(most);
        analysis.values["ref_over.min"] = ms(ref_least);
        analysis.values["ref_over.max"] = ms(ref_most);
    }
    // Filled by position, so this order has to follow the order of the fields in the struct.
    analysis.pooled = {stats(pooled.total), stats(pooled.startup), stats(pooled.active),
                       stats(pooled.exit), stats(pooled.cpu)};
    // Writes two entries for each measure, for example "pooled.cpu" with the median and
    // "pooled.cpu_iqr" with the quartiles.
    const auto pooled_value = [&](const char* name, const Stats& st) {
        analysis.values[std::string("pooled.") + name] = signed_ms(st.median);
        analysis.values[std::string("pooled.") + name + "_iqr"] =
            fmt("%+.1f to %+.1f", st.p25, st.p75);
    };
    pooled_value("total", analysis.pooled.total);
    pooled_value("startup", analysis.pooled.startup);
    pooled_value("active", analysis.pooled.active);
    pooled_value("exit", analysis.pooled.exit);
    pooled_value("cpu", analysis.pooled.cpu);
    analysis.values["pooled.pairs"] = std::to_string(analysis.pooled.total.n);
    for (const StartupResult& program : startup) {
        Analysis::PerProgram p;
        // Keeps a pointer into the startup argument; the tables read title and instructions
        // through it later.
        p.program = &program;
        std::vector<double> wall, cpu, rss, faults;
        for (const Launched& run : program.runs) {
            // Each program states the exit status it should end with, which need not be 0: a
            // search on an empty bus ends with "not found". Runs that did not start or ended
            // otherwise are reported and kept out of the medians.
            if (!run.started || run.status != program.expect_status) {
                p.problems.push_back(program.key + ": " +
                                     (run.started ? "exit status " + std::to_string(run.status)
                                                  : run.error));
                continue;
            }
            wall.push_back(static_cast<double>(run.end_us - run.start_us) / 1000.0);
            cpu.push_back(static_cast<double>(run.user_us + run.system_us) / 1000.0);
            rss.push_back(static_cast<double>(run.max_rss_kib));
            faults.push_back(static_cast<double>(run.minor_faults));
        }
        p.wall = stats(wall);
        p.cpu = stats(cpu);
        p.rss = stats(rss);
        p.faults = stats(faults);
        // A negative count means that instructions were not measured. Counts are given in
        // millions, so 12340000 becomes "12.34".
        if (program.instructions >= 0) {
            analysis.values["startup." + program.key + ".instructions"] =
                fmt("%.2f", static_cast<double>(program.instructions) / 1e6);
        }
        analysis.values["startup." + program.key] = ms(p.wall.median);
        analysis.values["startup." + program.key + ".cpu"] = ms(p.cpu.median);
        analysis.values["startup." + program.key + ".rss"] = fmt("%.0f", p.rss.median);
        analysis.failures.insert(analysis.failures.end(), p.problems.begin(), p.problems.end());
        analysis.programs.push_back(std::move(p));
    }
    // Differences between start-up programs that the analysis text quotes.
    const auto program = [&](const std::string& key) -> const Analysis::PerProgram* {
        for (const auto& p : analysis.programs) {
            // A program without one good run counts as absent, so no difference is formed from
            // empty statistics. The pointer returned refers into analysis.programs, which must not
            // grow while it is in use.
            if (p.program->key == key && p.wall.n > 0) {
                return &p;
            }
        }
        return nullptr;
    };
    // Records a minus b, so a positive value means that a costs more. If either program is missing
    // no key is written, and a template that quotes it shows the missing-value marker.
    const auto compare = [&](const std::string& name, const std::string& a,
                             const std::string& b) {
        const auto* pa = program(a);
        const auto* pb = program(b);
        if (pa == nullptr || pb == nullptr) {
            return;
        }
        auto& v = analysis.values;
        v["diff." + name + ".wall"] = signed_ms(pa->wall.median - pb->wall.median);
        v["diff." + name + ".cpu"] = signed_ms(pa->cpu.median - pb->cpu.median);
        v["diff." + name + ".faults"] = fmt("%+.0f", pa->faults.median - pb->faults.median);
        v["diff." + name + ".rss"] = fmt("%+.0f", pa->rss.median - pb->rss.median);
        if (pa->program->instructions >= 0 && pb->program->instructions >= 0) {
            const auto ia = static_cast<double>(pa->program->instructions);
            const auto ib = static_cast<double>(pb->program->instructions);
            v["diff." + name + ".instructions"] = fmt("%+.2f", (ia - ib) / 1e6);
            // The difference as a share of a, not of b: 10.0 million against 7.5 million gives
            // "+2.50" for the instructions and "25" here.
            v["diff." + name + ".percent"] = fmt("%.0f", 100.0 * (ia - ib) / ia);
        }
    };
    // The second and third arguments must equal the keys of start-up programs; one that matches
    // none drops its comparison without a message.
    compare("version_vs_glib", "tool-version", "glib-version");
    compare("version_vs_static", "tool-version", "static-version");
    compare("bus_tool_vs_reference", "bus-tool", "bus-reference");
    compare("bus_static_vs_reference", "bus-static", "bus-reference");
    compare("bus_tool_vs_static", "bus-tool", "bus-static");
    compare("bus_search_vs_named", "bus-tool", "bus-tool-named");
    compare("python_usb_vs_python", "python-usb", "python");
    return analysis;
}

// Builds fixed-width text from a finished Analysis. Header and row formats share their column
// widths, so a change to one needs the same change in the other.
std::string terminal_table(const Analysis& analysis) {
    std::string out;
    out += fmt("%-14s %7s %9s %8s %8s %9s %8s %6s %12s\n", "run (ms)", "floor", "tool", "-floor",
               "ref-fl", "tool-ref", "pyusb", "py/t", "xfer t/r/p/m");
    for (const auto& s : analysis.scenarios) {
        const auto& tool = s.clients.at(Client::Tool);
        const auto& ref = s.clients.at(Client::Reference);
        const auto& peer = s.clients.at(Client::Peer);
        // The same test as in analyse(), which keeps the ratios below from dividing by the medians
        // of a client without good runs.
        if (tool.good == 0 || ref.good == 0 || peer.good == 0) {
            out += fmt("%-14s  not measured (see failures)\n", scenario_label(s).c_str());
            continue;
        }
        // The transfer counts stand in the order tool, reference, peer, minimum, and a count that
        // varied between repetitions shows as -1. " differ" is added unless both other clients
        // made the tool's transfers.
        out += fmt("%-14s %7.1f %9.1f %8.1f %8.1f %+9.1f %8.1f %6.2f %3d/%d/%d/%d%s\n",
                   scenario_label(s).c_str(), tool.floor.median, tool.wall.median,
                   tool.wall.median - tool.floor.median, ref.wall.median - ref.floor.median,
                   s.tool_minus_reference.median, peer.wall.median,
                   peer.wall.median / tool.wall.median, tool.transfers, ref.transfers,
                   peer.transfers, s.minimum_transfers,
                   s.same_transfers.at(Client::Reference) == "yes" &&
                           s.same_transfers.at(Client::Peer) == "yes"
                       ? ""
                       : " differ");
    }
    const auto& pooled = analysis.pooled;
    // The empty strings fill the columns in front, so the pooled difference lands under
    // "tool-ref". Absolute times are not pooled, because each scenario has its own floor.
    out += fmt("%-14s %7s %9s %8s %8s %+9.1f   (%zu pairs; start-up %+.1f, active %+.1f, exit "
               "%+.1f, CPU %+.1f)\n",
               "all runs", "", "", "", "", pooled.total.median, pooled.total.n,
               pooled.startup.median, pooled.active.median, pooled.exit.median,
               pooled.cpu.median);
    out += fmt("\n%-58s %7s %6s %7s %7s\n", "start-up (ms; instructions in millions)", "wall",
               "cpu", "KiB", "instr");
    for (const auto& p : analysis.programs) {
        // The text of the inner fmt() is a temporary that lives until the end of this whole
        // statement, so its c_str() stays valid during the outer call. Storing that pointer for
        // later use would leave it dangling.
        out += fmt("%-58s %7.2f %6.2f %7.0f %7s\n", p.program->title.c_str(), p.wall.median,
                   p.cpu.median, p.rss.median,
                   p.program->instructions < 0
                       ? "-"
                       : fmt("%.2f", static_cast<double>(p.program->instructions) / 1e6).c_str());
    }
    // Prints a heading only when there is something under it, unlike the list in the Markdown
    // report, which says "none."
    const auto list = [&](const char* title, const std::vector<std::string>& items) {
        if (!items.empty()) {
            out += std::string("\n") + title + ":\n";
            for (const auto& item : items) {
                out += "  - " + item + "\n";
            }
        }
    };
    list("More than 2 ms above the reference client", analysis.above_reference);
    list("More transfers than the protocol needs", analysis.above_minimum);
    list("Transfers that differ from the tool's", analysis.mismatches);
    list("FAILED runs", analysis.failures);
    return out;
}

// Writes the sections in reading order from the finished Analysis and computes little beyond
// differences and ratios of medians. svg_name is inserted as the image link as it stands, so it
// has to be valid relative to where the report is stored.
std::string markdown_report(const Analysis& analysis, const RunInfo& info,
                            const std::string& svg_name, const std::string& analysis_text) {
    std::string md;
    md += "# qmr-labeler benchmarks: the tool against the protocol floor\n\n";
    md += "Generated by `" + info.command + "` (" + info.mode + " mode) on " + info.started_at +
          ", commit `" + info.commit + "`, host " + info.host + ". " +
          fmt("%d repetitions of each run for each client, interleaved (the three clients one after "
              "the other in a shuffled order, then the next run); %d of each start-up; %d busy "
              "polls in the calibrations; "
              "%.1f minutes in all. ",
              info.reps, info.startup_reps, info.busy_polls, info.minutes) +
          "Load average before: " + info.load_before + ", after: " + info.load_after + ".\n\n";
    md += fmt("The machine has 2 cores shared with other work (other developers' builds, each "
              "limited to `-j2`, their tests, and a fuzzer at low priority), so single "
              "repetitions scatter widely: the middle half of the paired tool − reference "
              "differences spans %.0f ms over all runs. The tables give medians and the middle "
              "half (25th–75th percentile); the tool is compared with the reference client "
              "**pairwise**, repetition by repetition, and over all runs pooled; CPU time and "
              "instruction counts, which the load does not stretch, back the wall times.\n\n",
              analysis.pooled.total.p75 - analysis.pooled.total.p25);

    md += "## How to read this\n\n"
          "- **floor**: the time the protocol forces on the run, derived from what the emulated "
          "device recorded: 100 ms for every bulk IN read that ended by its time-out (the "
          "silences that end an answer, a flush, or a wait for an answer that does not come), "
          "2 s after the reset request, 200 ms before every status poll.\n"
          "- **reference**: `qmr-bench-reference` (`bench/reference_client.c`), a bare C program "
          "on libusb's synchronous API that opens the device and makes exactly the tool's "
          "transfers (checked below on the device's record), nothing else. Its time above the "
          "floor is what process start-up under umockdev's preload and the emulated bus cost; "
          "**tool − ref** is what the tool itself adds.\n"
          "- **pyusb**: `bench/peer.py`, the script a technician would write with Debian's "
          "python3-usb, making the same exchanges, run by `/usr/bin/python3` under the same "
          "preload against the same emulated device, in the same run.\n"
          "- **minimum transfers / minimum floor**: what the protocol needs for the run's "
          "steps: one transfer per write, an answer read plus one silent read per answered "
          "exchange, a single silent read for an exchange without answer, one read per flush "
          "(no stale input here), one control transfer per poll.\n\n";

    md += "## Time per run (ms)\n\n"
          "| run | floor | tool median (middle half) | tool − floor (ratio) | reference | ref − "
          "floor | **tool − ref** (paired, middle half) | pyusb | pyusb − floor | pyusb / tool "
          "|\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& s : analysis.scenarios) {
        const auto& tool = s.clients.at(Client::Tool);
        const auto& ref = s.clients.at(Client::Reference);
        const auto& peer = s.clients.at(Client::Peer);
        if (tool.good == 0 || ref.good == 0 || peer.good == 0) {
            md += "| " + s.scenario->key + " | not measured: see the failures below |||||||||\n";
            continue;
        }
        // The tool's floor serves the tool's columns, while reference and peer subtract their own.
        // With a floor of 500 and a median of 510 the cell reads "10.0 (1.020)".
        const double floor = tool.floor.median;
        md += fmt("| `%s` %s | %.0f | %s | %.1f (%.3f) | %.1f | %.1f | **%+.1f** (%.1f to %.1f) | "
                  "%.1f | %.1f | %.2f |\n",
                  s.scenario->key.c_str(), md_cell(s.scenario->title).c_str(), floor,
                  spread(tool.wall).c_str(), tool.wall.median - floor, tool.wall.median / floor,
                  ref.wall.median, ref.wall.median - ref.floor.median,
                  s.tool_minus_reference.median, s.tool_minus_reference.p25,
                  s.tool_minus_reference.p75, peer.wall.median,
                  peer.wall.median - peer.floor.median, peer.wall.median / tool.wall.median);
    }

    {
        const auto& t = analysis.pooled.total;
        // Only differences can be pooled across runs whose floors differ, so the other cells of
        // this row stay empty.
        md += fmt("| **all runs pooled** (%zu pairs) | | | | | | **%+.1f** (%.1f to %.1f) | | | |\n",
                  t.n, t.median, t.p25, t.p75);
    }

    md += "\n## Where the time above the floor goes (medians, ms)\n\n"
          "Start-up runs from the creation of the process to its first request to the device "
          "(loading, libusb set-up, finding and opening the device); active is the time between "
          "the first and the last request beyond the floor (the emulated transfers, the "
          "overshoot of each time-out, the work between requests); exit runs from the release "
          "of the interface to the end of the process.\n\n"
          "| run | start-up tool / ref / pyusb | active tool / ref / pyusb | exit tool / ref / "
          "pyusb | tool − ref: start-up, active, exit |\n|---|---:|---:|---:|---:|\n";
    for (const auto& s : analysis.scenarios) {
        const auto& tool = s.clients.at(Client::Tool);
        const auto& ref = s.clients.at(Client::Reference);
        const auto& peer = s.clients.at(Client::Peer);
        // Dropped without a row here and in the CPU table, as the table of times already names the
        // scenario as not measured.
        if (tool.good == 0 || ref.good == 0 || peer.good == 0) {
            continue;
        }
        md += fmt("| `%s` | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f | %.1f / %.1f / %.1f | %+.1f, "
                  "%+.1f, %+.1f |\n",
                  s.scenario->key.c_str(), tool.startup.median, ref.startup.median,
                  peer.startup.median, tool.active.median, ref.active.median, peer.active.median,
                  tool.tail.median, ref.tail.median, peer.tail.median,
                  tool.startup.median - ref.startup.median, tool.active.median - ref.active.median,
                  tool.tail.median - ref.tail.median);
    }
    {
        const auto& p = analysis.pooled;
        md += fmt("| **all runs pooled**, paired | | | | **%+.1f, %+.1f, %+.1f** |\n",
                  p.startup.median, p.active.median, p.exit.median);
    }

    md += "\n## Transfers\n\n"
          "| run | tool | reference | pyusb | minimum | same transfers as the tool: reference; "
          "pyusb |\n|---|---:|---:|---:|---:|---|\n";
    for (const auto& s : analysis.scenarios) {
        // This table keeps each scenario, so it must tell two cases apart: a dash for a client
        // without good runs, and "varies" for the -1 that per_client() sets.
        const auto count = [&](Client c) {
            const auto& pc = s.clients.at(c);
            return pc.good == 0 ? std::string("–")
                   : pc.transfers < 0 ? std::string("varies")
                                      : std::to_string(pc.transfers);
        };
        const int tool = s.clients.at(Client::Tool).transfers;
        md += fmt("| `%s` | %s | %s | %s | %d%s | %s; %s |\n", s.scenario->key.c_str(),
                  count(Client::Tool).c_str(), count(Client::Reference).c_str(),
                  count(Client::Peer).c_str(), s.minimum_transfers,
                  tool > s.minimum_transfers ? " **(tool above)**" : "",
                  md_cell(s.same_transfers.at(Client::Reference)).c_str(),
                  md_cell(s.same_transfers.at(Client::Peer)).c_str());
    }

    md += "\n## CPU and memory per run (medians)\n\n"
          "User + system CPU time of the child (wait4), and its peak resident set. Under the "
          "emulator every wait is a busy poll (the fake device node always polls ready, libusb "
          "asks again and again, the emulator slows the repeats to one a millisecond): most of "
          "the CPU below is that polling, in the client and in the emulator (the last column, "
          "the harness process that plays the device), and says little about real hardware. "
          "What the tool itself costs is its difference to the reference client, which polls "
          "the same way.\n\n"
          "The preemption columns count the involuntary context switches of the run: how often "
          "other work on the machine took the CPU from it.\n\n"
          "| run | tool CPU ms (user + sys) | reference CPU ms | tool − ref CPU ms | pyusb CPU ms | "
          "emulator CPU ms (tool run) | tool maxRSS KiB | reference KiB | pyusb KiB | "
          "preempted tool / ref |\n"
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& s : analysis.scenarios) {
        const auto& tool = s.clients.at(Client::Tool);
        const auto& ref = s.clients.at(Client::Reference);
        const auto& peer = s.clients.at(Client::Peer);
        if (tool.good == 0 || ref.good == 0 || peer.good == 0) {
            continue;
        }
        // User, system and total CPU are medians of their own. Runs with user and system times of
        // (1, 5), (2, 1) and (3, 2) have total 6, 3 and 5, so the cell would read 5.0 (2.0 + 2.0).
        md += fmt("| `%s` | %.1f (%.1f + %.1f) | %.1f | %+.1f | %.1f | %.1f | %.0f | %.0f | %.0f | "
                  "%.0f / %.0f |\n",
                  s.scenario->key.c_str(), tool.cpu.median, tool.user.median, tool.system.median,
                  ref.cpu.median, tool.cpu.median - ref.cpu.median, peer.cpu.median,
                  tool.emulator_cpu.median, tool.rss.median, ref.rss.median, peer.rss.median,
                  tool.preempted.median, ref.preempted.median);
    }
    md += fmt("| **all runs pooled**, paired | | | **%+.1f** | | | | | | |\n",
              analysis.pooled.cpu.median);

    md += "\n## Start-up\n\n"
          "Each program started on its own through the same launcher, without a device: plain "
          "(no preload), or on an emulated bus with no device at all (under the preload: "
          "start-up, libusb set-up and the search, then the exit with \"not found\"). Wall "
          "time from process creation to reaping. **Instructions** are callgrind's count of "
          "everything the process executes from the dynamic loader's first instruction to its "
          "exit: unlike the times, they do not depend on how busy the machine is. "
          "\"static libstdc++\" is the tool's own objects linked with `-static-libstdc++ "
          "-static-libgcc` (the GeBE stand-in likewise), built by `bench/CMakeLists.txt` only to "
          "measure the change proposed below.\n\n"
          "| program | wall ms median (middle half) | CPU ms | minor faults | maxRSS KiB | "
          "instructions (millions) |\n|---|---:|---:|---:|---:|---:|\n";
    for (const auto& p : analysis.programs) {
        md += fmt("| %s | %s | %.2f | %.0f | %.0f | %s |\n", md_cell(p.program->title).c_str(),
                  fmt("%.2f (%.2f–%.2f)", p.wall.median, p.wall.p25, p.wall.p75).c_str(),
                  p.cpu.median, p.faults.median, p.rss.median,
                  p.program->instructions < 0
                      ? "–"
                      : fmt("%.2f", static_cast<double>(p.program->instructions) / 1e6).c_str());
    }

    md += "\n## Timeline of one identification run\n\n"
          "The PRT identification: for each client the repetition with its median time; "
          "below, the first exchange up close. Drawn by the harness.\n\n";
    md += "![timeline](" + svg_name + ")\n\n";

    md += "## Flags raised by this run\n\n";
    // An empty list is written out as "none.", so the reader can tell that the check was made and
    // found nothing.
    const auto list = [&](const char* title, const std::vector<std::string>& items) {
        md += std::string("**") + title + ":** ";
        if (items.empty()) {
            md += "none.\n\n";
            return;
        }
        md += "\n\n";
        for (const auto& item : items) {
            md += "- " + item + "\n";
        }
        md += "\n";
    };
    list("More than 2 ms above the reference client", analysis.above_reference);
    list("More transfers than the protocol needs", analysis.above_minimum);
    list("Transfers that differ from the tool's", analysis.mismatches);
    list("Runs that failed", analysis.failures);

    if (!analysis_text.empty()) {
        // A copy, because analysis is const and the load averages come from info. They become two
        // more keys that the prose can quote.
        auto values = analysis.values;
        values["load_before"] = info.load_before;
        values["load_after"] = info.load_after;
        md += fill_in(analysis_text, values);
    }
    return md;
}

namespace {

// What one lane shows, in ms from the start of its process.
struct Segment {
    double from;
    double to;
    // Points to a string literal, so nothing owns it and copies of a segment are cheap. Compare it
    // by content, not by address.
    const char* kind;
    // Set only for a bulk OUT transfer that carried data; timeline_svg() uses a filled label to
    // find the first one.
    std::string label;  // the bytes of a bulk OUT transfer
};

// Turns the event list into a row of coloured stretches from process start to process end.
// Requests become segments of their own, and the time between them is filled in from a cursor that
// marks how far the lane has been covered.
std::vector<Segment> segments(const Sample& s) {
    std::vector<Segment> out;
    const double t0 = static_cast<double>(s.run.start_us);
    // Event times count from the emulator's origin and the lane from the start of its process.
    // With an origin of 1000000 us, a start of 990000 us and an event at 2500 us, the event lies
    // at 12.5 ms.
    const auto at = [&](std::int64_t emulator_us) {
        return (static_cast<double>(s.origin_us + emulator_us) - t0) / 1000.0;
    };
    double cursor = s.startup_ms();
    out.push_back({0, cursor, "start", ""});
    for (const Event& e : s.events) {
        const double from = at(e.submitted_us);
        // Keeps a segment from running backwards if the completion is recorded as earlier than the
        // submission.
        const double to = std::max(at(e.completed_us), from);
        if (from > cursor) {
            // A gap of more than 20 ms is taken for a deliberate wait and a shorter one for work
            // between requests. The threshold is the only thing that separates the two.
            out.push_back({cursor, from, from - cursor > 20 ? "pause" : "between", ""});
        }
        // A read that ended with this status was cancelled without completing, which is how a
        // time-out shows. It has to be tested before is_transfer(), so that silences get their own
        // colour.
        if (e.kind == EventKind::BulkIn && e.status == -ENOENT) {
            out.push_back({from, to, "silence", ""});
        } else if (is_transfer(e)) {
            out.push_back({from, to, "transfer",
                           e.kind == EventKind::BulkOut ? spaced_hex(e.data, 4) : ""});
        } else {
            out.push_back({from, to, "request", ""});
        }
        // With requests that overlap, one that ends earlier must not pull the cursor back, or the
        // next gap would cover time already drawn.
        cursor = std::max(cursor, to);
    }
    out.push_back({cursor, s.wall_ms(), "exit", ""});
    return out;
}

// One lane: the segments that fall in [from, to] ms, drawn `width` pixels wide from `left`.
std::string lane_svg(const std::vector<Segment>& parts, double from, double to, double left,
                     double width, double y, double height) {
    std::string svg;
    // Maps ms to pixels linearly. In a lane from 0 to 5 ms that starts at 96 and is 960 wide, 1 ms
    // falls on 96 + 192 = 288.
    const auto x = [&](double ms_at) { return left + (ms_at - from) / (to - from) * width; };
    for (const Segment& part : parts) {
        if (part.to < from || part.from > to) {
            continue;
        }
        // A segment that crosses an edge is cut there, so a close-up does not spill over the
        // labels beside it.
        const double a = std::max(part.from, from);
        const double b = std::min(part.to, to);
        // Short segments would vanish at full scale. At 960 px for 600 ms, a transfer of 0.1 ms
        // would be 0.16 px wide and is drawn at 1.6 px instead; transfers get the larger minimum
        // so that they stand out.
        const double min_px = std::string(part.kind) == "transfer" ? 1.6 : 0.8;
        svg += fmt("<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\"/>\n",
                   x(a), y, std::max(x(b) - x(a), min_px), height, svg_colour(part.kind));
        if (!part.label.empty()) {
            // The label goes above the bar and needs no escaping, as it consists of hex digits,
            // spaces and an ellipsis.
            svg += fmt("<text x=\"%.1f\" y=\"%.0f\" font-size=\"9\" fill=\"%s\">%s</text>\n", x(a),
                       y - 4, svg_colour("transfer"), part.label.c_str());
        }
    }
    return svg;
}

std::string axis_svg(double from, double to, double step, double left, double width, double y,
                     const char* unit) {
    std::string svg = fmt("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"#000\"/>\n",
                          left, y, left + width, y);
    // The small addition guards against rounding in the division: 0.3 / 0.1 comes out just under
    // 3, and floor() alone would lose the last tick.
    const int ticks = static_cast<int>(std::floor((to - from) / step + 1e-6));
    for (int i = 0; i <= ticks; ++i) {
        // Computed from the index instead of by repeated adding, so rounding errors do not build
        // up along the axis.
        const double t = from + step * i;
        const double px = left + (t - from) / (to - from) * width;
        svg += fmt("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#000\"/>\n"
                   "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n",
                   px, y, px, y + 5, px, y + 17, t);
    }
    svg += fmt("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%s</text>\n", left - 8, y + 17,
               unit);
    return svg;
}

}  // namespace

// Measures the first write and its answer without the silent read that closes them: from the end
// of the request before the write to the moment the first timed-out read is submitted. If the
// earlier request completed at 10000 us and that read was submitted at 12340 us, the result is
// 2.34 ms. Returns -1 when there is no write or no such read after it.
double first_exchange_ms(const Sample& sample) {
    const auto& events = sample.events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != EventKind::BulkOut) {
            continue;
        }
        // Starting at the previous completion includes the client's own work before the write. If
        // the write is the first event there is nothing earlier to start from, so its own
        // submission is used.
        const std::int64_t from = i > 0 ? events[i - 1].completed_us : events[i].submitted_us;
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            if (events[j].kind == EventKind::BulkIn && events[j].status == -ENOENT) {
                return to_ms(events[j].submitted_us - from);
            }
        }
        // Only the first write counts; if no silent read follows it, none can follow a later write
        // either.
        break;
    }
    return -1;
}

// Draws full-length lanes on a common axis, then up to two lanes magnified around their first
// write. Lanes and close-ups are chosen by the caller, and the pointers must not be null.
std::string timeline_svg(const std::string& title, const std::vector<const Sample*>& lanes,
                         const std::vector<const Sample*>& close_ups) {
    constexpr double kLeft = 96, kWidth = 960, kRight = 80, kLaneHeight = 26, kLanePitch = 84;
    constexpr double kTop = 84;
    double longest = 0;
    for (const Sample* lane : lanes) {
        longest = std::max(longest, lane->wall_ms());
    }
    // Rounds up to a whole 100 ms so the axis ends on a tick: 1234 ms gives 1300. All lanes share
    // this span, which makes their lengths comparable.
    const double span = std::ceil(longest / 100.0) * 100.0;
    const double full_axis = kTop + static_cast<double>(lanes.size()) * kLanePitch;
    const double zoom_top = full_axis + 70;
    // Room for two close-ups is reserved whether or not both are drawn. With three lanes the full
    // axis lies at 84 + 3 * 84 = 336, the close-ups start at 406 and the picture is 624 high.
    const double height = zoom_top + 2 * kLanePitch + 50;
    std::string svg = fmt(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "font-family=\"sans-serif\" font-size=\"11\">\n"
        "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
        "<text x=\"%.0f\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s</text>\n",
        kLeft + kWidth + kRight, height, kLeft, escape(title).c_str());
    const std::pair<const char*, const char*> legend[] = {
        {"start", "start-up, libusb set-up, open"}, {"request", "claim / release / driver query"},
        {"transfer", "transfer with data"},         {"silence", "read ended by its time-out"},
        {"between", "between requests: ioctl round trips, client work"},       {"pause", "pause"},
        {"exit", "release to exit"}};
    double lx = kLeft, ly = 32;
    for (const auto& [kind, text] : legend) {
        // An estimate of the entry's width at about 5.6 px a character plus room for the colour
        // box, since the text cannot be measured here. "pause" takes 30 + 28 = 58 px. An entry
        // that would cross the right edge starts a new line.
        const double room = 30 + 5.6 * static_cast<double>(std::string(text).size());
        if (lx + room > kLeft + kWidth) {
            lx = kLeft;
            ly += 16;
        }
        svg += fmt("<rect x=\"%.0f\" y=\"%.0f\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                   "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
                   lx, ly, svg_colour(kind), lx + 13, ly + 9, text);
        lx += room;
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const Sample& s = *lanes[i];
        const auto parts = segments(s);
        const double y = kTop + static_cast<double>(i) * kLanePitch + 16;
        svg += fmt("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-weight=\"bold\">%s</text>\n"
                   "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-size=\"9\">repetition %d"
                   "</text>\n",
                   kLeft - 8, y + 13, client_name(s.client), kLeft - 8, y + 24, s.rep + 1);
        svg += lane_svg(parts, 0, span, kLeft, kWidth, y, kLaneHeight);
        double sum[7] = {};
        int silences = 0;
        // The positions match the indexes used in the caption below, for example sum[1] for
        // silences and sum[4] for the time between requests. A new order here needs the same
        // change there.
        const char* kinds[7] = {"start", "silence", "transfer", "request", "between", "pause",
                                "exit"};
        for (const Segment& part : parts) {
            for (int k = 0; k < 7; ++k) {
                if (std::string(part.kind) == kinds[k]) {
                    sum[k] += part.to - part.from;
                }
            }
            silences += std::string(part.kind) == "silence" ? 1 : 0;
        }
        // Placed just behind the end of the bar. The right margin holds it when a lane fills the
        // whole span.
        svg += fmt("<text x=\"%.1f\" y=\"%.0f\" font-size=\"10\">%.1f ms</text>\n",
                   kLeft + s.wall_ms() / span * kWidth + 4, y + 17, s.wall_ms());
        svg += fmt("<text x=\"%.0f\" y=\"%.0f\" font-size=\"10\" fill=\"#444\">start-up %.1f ms · "
                   "%d silences %.1f ms (floor %.0f) · transfers and requests %.1f ms · between "
                   "requests %.1f ms · pauses %.1f ms · release to exit %.1f ms</text>\n",
                   kLeft, y + kLaneHeight + 14, sum[0], silences, sum[1], s.floor_ms(),
                   sum[2] + sum[3], sum[4], sum[5], sum[6]);
    }
    svg += axis_svg(0, span, 100, kLeft, kWidth, full_axis, "ms");

    // The first exchange up close: what one emulated transfer and the work around it take.
    svg += fmt("<text x=\"%.0f\" y=\"%.0f\" font-size=\"12\" font-weight=\"bold\">The first "
               "exchange up close (each lane from 1 ms before its first bulk OUT; the repetition "
               "whose first exchange took the median time)</text>\n",
               kLeft, zoom_top - 8);
    constexpr double kZoomMs = 5;
    // The limit matches the two rows that height allows for.
    for (std::size_t i = 0; i < close_ups.size() && i < 2; ++i) {
        const Sample& s = *close_ups[i];
        const auto parts = segments(s);
        // In ms from process start, and negative until a labelled segment, a bulk OUT with data,
        // is found.
        double first_out = -1;
        for (const Segment& part : parts) {
            if (!part.label.empty()) {
                first_out = part.from;
                break;
            }
        }
        // Without a write there is nothing to centre on. The row stays blank and the next close-up
        // keeps its own place, because y follows from i.
        if (first_out < 0) {
            continue;
        }
        const double y = zoom_top + static_cast<double>(i) * kLanePitch + 26;
        std::vector<Segment> shifted = parts;
        for (Segment& part : shifted) {
            // Moves the lane so that its first write starts at 1 ms. A write at 42.3 ms shifts all
            // segments back by 41.3 ms, and lane_svg() then drops or cuts what lies outside 0 to 5
            // ms.
            part.from -= first_out - 1;
            part.to -= first_out - 1;
        }
        svg += fmt("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-weight=\"bold\">%s</text>\n"
                   "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\" font-size=\"9\">repetition %d"
                   "</text>\n",
                   kLeft - 8, y + 13, client_name(s.client), kLeft - 8, y + 24, s.rep + 1);
        svg += lane_svg(shifted, 0, kZoomMs, kLeft, kWidth, y, kLaneHeight);
        svg += fmt("<text x=\"%.1f\" y=\"%.0f\" font-size=\"10\" fill=\"#444\">exchange: %.2f ms"
                   "</text>\n",
                   kLeft, y + kLaneHeight + 14, first_exchange_ms(s));
    }
    svg += axis_svg(0, kZoomMs, 0.5, kLeft, kWidth, zoom_top + 2 * kLanePitch, "ms");
    svg += "</svg>\n";
    return svg;
}

// Copies the text and replaces each {{key}} by its value: "{{k.tool}} ms" with "512.3" stored
// under k.tool becomes "512.3 ms". Inserted values are not scanned again, so braces inside them
// are harmless. The key is taken exactly as written, spaces included.
std::string fill_in(const std::string& text, const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string::npos) {
            out += text.substr(at);
            return out;
        }
        const std::size_t close = text.find("}}", open);
        // An opening without a closing pair is no placeholder, so the rest of the text is kept
        // unchanged.
        if (close == std::string::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, open - at);
        const std::string key = text.substr(open + 2, close - open - 2);
        const auto found = values.find(key);
        // An unknown key leaves a visible marker with its name in the output instead of stopping
        // the report or leaving a silent gap.
        out += found != values.end() ? found->second : "[no value: " + key + "]";
        at = close + 2;
    }
}

// Writes one row for each run, failed ones included, so figures can be recomputed without the
// selection that analyse() makes. Start-up launches follow in the same columns.
std::string csv(const std::vector<ScenarioResult>& results,
                const std::vector<StartupResult>& startup) {
    std::string out =
        "run,client,repetition,sequence,status,wall_ms,floor_ms,startup_ms,active_over_floor_ms,exit_ms,"
        "transfers,user_ms,system_ms,max_rss_kib,emulator_cpu_ms,problem\n";
    for (const ScenarioResult& result : results) {
        for (const auto& [client, samples] : result.samples) {
            for (const Sample& s : samples) {
                // The values follow the header's order. The last column says only "failed" and not
                // the reason, so no free text with quotes or commas can break the row.
                out += fmt("%s,%s,%d,%d,%d,%.3f,%.1f,%.3f,%.3f,%.3f,%d,%.3f,%.3f,%ld,%.3f,\"%s\"\n",
                           result.scenario->key.c_str(), client_name(client), s.rep + 1,
                           s.sequence, s.run.status, s.wall_ms(), s.floor_ms(), s.startup_ms(),
                           s.active_over_floor_ms(), s.tail_ms(), s.transfers(),
                           to_ms(s.run.user_us), to_ms(s.run.system_us), s.run.max_rss_kib,
                           to_ms(s.emulator_cpu_us), s.problem.empty() ? "" : "failed");
            }
        }
    }
    for (const StartupResult& program : startup) {
        int rep = 0;
        for (const Launched& run : program.runs) {
            // Marked by the prefix "startup:". Columns that have no meaning without a device stay
            // empty, yet their commas must remain to keep the 16 columns aligned. "failed" here
            // means that the process did not start; an unexpected exit status shows in the status
            // column.
            out += fmt("startup:%s,%s,%d,,%d,%.3f,0,,,,0,%.3f,%.3f,%ld,,\"%s\"\n",
                       program.key.c_str(), "-", ++rep, run.status,
                       static_cast<double>(run.end_us - run.start_us) / 1000.0,
                       to_ms(run.user_us), to_ms(run.system_us), run.max_rss_kib,
                       run.started ? "" : "failed");
        }
    }
    return out;
}

}  // namespace bench
