// qmr-bench: times qmr-labeler runs against emulated labelers, side by side with a minimal
// libusb client and a pyusb script making the same transfers, and writes the report.
// Not a test: run it through bench/run.sh.
#include <glib.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <ctime>
#include <fstream>
#include <sstream>

#include "measure.h"
#include "report.h"
#include "scenarios.h"

namespace {

using bench::Client;

struct Options {
    int reps = 7;
    int startup_reps = 60;
    int busy_polls = 3;
    gboolean quick = FALSE;
    gchar* only = nullptr;
    gchar* out_dir = nullptr;
    gchar* analysis = nullptr;
    gchar* commit = nullptr;
    gchar* command = nullptr;
    gchar* python = nullptr;

    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() {
        for (gchar* text : {only, out_dir, analysis, commit, command, python}) {
            g_free(text);
        }
    }
};

bool parse(int& argc, char**& argv, Options& o) {
    GOptionEntry entries[] = {
        {"reps", 0, 0, G_OPTION_ARG_INT, &o.reps, "Repetitions of each run per client (7)", "N"},
        {"startup-reps", 0, 0, G_OPTION_ARG_INT, &o.startup_reps,
         "Repetitions of each start-up measurement (60)", "N"},
        {"busy", 0, 0, G_OPTION_ARG_INT, &o.busy_polls,
         "Status polls the calibrating APS answers busy (3)", "N"},
        {"quick", 0, 0, G_OPTION_ARG_NONE, &o.quick, "3 repetitions, 20 start-ups", nullptr},
        {"only", 0, 0, G_OPTION_ARG_STRING, &o.only, "Only the runs whose key contains TEXT",
         "TEXT"},
        {"out-dir", 0, 0, G_OPTION_ARG_FILENAME, &o.out_dir,
         "Write REPORT.md, timeline.svg and runs.csv here", "DIR"},
        {"analysis", 0, 0, G_OPTION_ARG_FILENAME, &o.analysis,
         "Text appended to the report, with {{key}} numbers filled in", "FILE"},
        {"commit", 0, 0, G_OPTION_ARG_STRING, &o.commit, "Commit named in the report", "ID"},
        {"command", 0, 0, G_OPTION_ARG_STRING, &o.command, "Command named in the report", "TEXT"},
        {"python", 0, 0, G_OPTION_ARG_FILENAME, &o.python, "Python for the pyusb script",
         "PATH"},
        {}};
    GOptionContext* context = g_option_context_new("- qmr-labeler benchmarks");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError* error = nullptr;
    const bool ok = g_option_context_parse(context, &argc, &argv, &error);
    if (!ok) {
        std::fprintf(stderr, "qmr-bench: %s\n", error->message);
        g_error_free(error);
    }
    g_option_context_free(context);
    if (o.quick) {
        o.reps = 3;
        o.startup_reps = 20;
    }
    return ok && o.reps > 0 && o.startup_reps > 0 && o.busy_polls >= 0;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "qmr-bench: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string load_average() {
    std::string text = text_of("/proc/loadavg");
    std::istringstream in(text);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " / " + five + " / " + fifteen;
}

std::string host() {
    utsname name{};
    uname(&name);
    std::string model;
    std::istringstream cpuinfo(text_of("/proc/cpuinfo"));
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::string(name.release) + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
           " CPUs (" + model + ")";
}

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return buffer;
}

// The environment of the start-up runs: ours without the preload, in the C locale.
std::vector<std::string> plain_environment() {
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "LD_PRELOAD");
    env = g_environ_setenv(env, "LC_ALL", "C", TRUE);
    std::vector<std::string> out;
    for (gchar** entry = env; *entry != nullptr; ++entry) {
        out.emplace_back(*entry);
    }
    g_strfreev(env);
    return out;
}

// The sample whose `value` is the median among those that did what they should.
template <typename F>
const bench::Sample* median_by(const std::vector<bench::Sample>& samples, F value) {
    std::vector<const bench::Sample*> good;
    for (const auto& sample : samples) {
        if (sample.problem.empty()) {
            good.push_back(&sample);
        }
    }
    if (good.empty()) {
        return nullptr;
    }
    std::sort(good.begin(), good.end(),
              [&](const auto* a, const auto* b) { return value(*a) < value(*b); });
    return good[(good.size() - 1) / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        return 2;
    }
    // As the project's own runner does for its tests: each emulated request is a socket round
    // trip, much cheaper with a 1 ns timer slack. Set before any thread starts, so the
    // emulator's threads and every child inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    g_setenv("TMPDIR", "/tmp", TRUE);

    const bench::Programs programs{BENCH_LAUNCHER, BENCH_TOOL, BENCH_REFERENCE,
                                   o.python != nullptr ? o.python : "/usr/bin/python3",
                                   BENCH_PEER_SCRIPT};
    const std::string out_dir = o.out_dir != nullptr ? o.out_dir : BENCH_SOURCE_DIR;
    const auto all = bench::scenarios(o.busy_polls);
    std::vector<bench::ScenarioResult> results;
    for (const auto& scenario : all) {
        if (o.only == nullptr || scenario.key.find(o.only) != std::string::npos) {
            results.push_back({&scenario, {}});
        }
    }
    if (results.empty()) {
        std::fprintf(stderr, "qmr-bench: no run matches '%s'\n", o.only);
        return 2;
    }

    bench::RunInfo info;
    info.mode = o.quick ? "quick" : "full";
    info.command = o.command != nullptr ? o.command : "qmr-bench";
    info.reps = o.reps;
    info.startup_reps = o.startup_reps;
    info.busy_polls = o.busy_polls;
    info.started_at = now_text();
    info.host = host();
    info.commit = o.commit != nullptr ? o.commit : "unknown";
    info.load_before = load_average();
    const gint64 began = g_get_monotonic_time();

    // One untimed round first: the page cache, the dynamic loader's caches and Python's
    // compiled modules are then warm for every client alike.
    for (const Client client : bench::kClients) {
        (void)bench::measure(*results.front().scenario, client, -1, programs);
    }
    std::mt19937 shuffle(20261216);
    int sequence = 0;
    for (int rep = 0; rep < o.reps; ++rep) {
        for (auto& result : results) {
            std::fprintf(stderr, "\rrepetition %d/%d: %-14s", rep + 1, o.reps,
                         result.scenario->key.c_str());
            // A shuffled order, the same for every run of the harness: under load, what ran
            // just before a client (a big Python process just gone, say) changes its time, and
            // no client should always come after the same one.
            std::array<Client, 3> order{Client::Tool, Client::Reference, Client::Peer};
            std::shuffle(order.begin(), order.end(), shuffle);
            for (const Client client : order) {
                result.samples[client].push_back(
                    bench::measure(*result.scenario, client, rep, programs));
                auto& sample = result.samples[client].back();
                sample.sequence = ++sequence;
                if (!sample.problem.empty()) {
                    std::fprintf(stderr, "\n%s %s: %s\n", result.scenario->key.c_str(),
                                 bench::client_name(client), sample.problem.c_str());
                }
            }
        }
    }
    std::fprintf(stderr, "\rstart-up runs...%30s", "");

    const std::string tool_path = BENCH_TOOL;
    const std::string static_cxx = BENCH_TOOL_STATIC_CXX;
    const std::string& python = programs.python;
    const auto plain = [](std::string key, std::string title, std::vector<std::string> command,
                          bool count) {
        bench::StartupResult program;
        program.key = std::move(key);
        program.title = std::move(title);
        program.argv = std::move(command);
        program.count_instructions = count;
        return program;
    };
    // On the empty bus every program ends with "not found", status 1.
    const auto on_bus = [&plain](std::string key, std::string title,
                                 std::vector<std::string> command) {
        bench::StartupResult program = plain(std::move(key), std::move(title), std::move(command),
                                             true);
        program.on_empty_bus = true;
        program.expect_status = 1;
        return program;
    };
    std::vector<bench::StartupResult> startup{
        plain("tool-version", "qmr-labeler --version", {tool_path, "--version"}, true),
        plain("static-version", "qmr-labeler, static libstdc++, --version",
              {static_cxx, "--version"}, true),
        plain("tool-help", "qmr-labeler --help", {tool_path, "--help"}, true),
        plain("glib-version", "minimal C with GLib --version (bench/minimal_glib.c)",
              {BENCH_MINIMAL_GLIB, "--version"}, true),
        plain("glib-help", "minimal C with GLib --help", {BENCH_MINIMAL_GLIB, "--help"}, false),
        plain("c", "minimal C, libc only (bench/minimal_c.c)", {BENCH_MINIMAL_C}, true),
        on_bus("bus-tool", "empty bus: qmr-labeler (looks for APS, then PRT)", {tool_path}),
        on_bus("bus-tool-named", "empty bus: qmr-labeler --vendor 2aaf (one lookup)",
               {tool_path, "--vendor", "2aaf"}),
        on_bus("bus-static", "empty bus: qmr-labeler, static libstdc++", {static_cxx}),
        on_bus("bus-reference", "empty bus: reference client", {BENCH_REFERENCE, "2aaf:5562"}),
        // Too slow under callgrind for a number nobody needs to the instruction.
        plain("python", "/usr/bin/python3 -c pass", {python, "-c", "pass"}, false),
        plain("python-usb", "/usr/bin/python3 -c 'import usb.core, usb.util'",
              {python, "-c", "import usb.core, usb.util"}, false),
    };
    {
        const auto plain_env = plain_environment();
        const qmr::emu::Emulator empty_bus;
        const auto bus = empty_bus.child_environment();
        for (int rep = -1; rep < o.startup_reps; ++rep) {
            for (auto& program : startup) {
                bench::Launched run = bench::launch(programs.launcher, program.argv,
                                                    program.on_empty_bus ? bus : plain_env, "");
                if (rep >= 0) {
                    program.runs.push_back(std::move(run));
                }
            }
        }
        std::fprintf(stderr, "\rcounting instructions...%30s", "");
        for (auto& program : startup) {
            if (program.count_instructions) {
                program.instructions = bench::instruction_count(
                    programs.launcher, program.argv, program.on_empty_bus ? bus : plain_env);
            }
        }
    }
    std::fprintf(stderr, "\r%50s\r", "");

    info.load_after = load_average();
    info.minutes = static_cast<double>(g_get_monotonic_time() - began) / 60e6;
    const bench::Analysis analysis = bench::analyse(results, startup);
    std::fputs(bench::terminal_table(analysis).c_str(), stdout);

    bool written = true;
    std::string svg_name = "timeline.svg";
    for (const auto& result : results) {
        if (result.scenario->key != "ident-prt") {
            continue;
        }
        std::vector<const bench::Sample*> lanes, close_ups;
        for (const Client client : bench::kClients) {
            const auto& samples = result.samples.at(client);
            if (const auto* sample =
                    median_by(samples, [](const bench::Sample& s) { return s.wall_ms(); })) {
                lanes.push_back(sample);
            }
            if (const auto* sample = median_by(samples, bench::first_exchange_ms)) {
                close_ups.push_back(sample);
            }
        }
        if (lanes.empty()) {
            break;
        }
        written = write_file(out_dir + "/" + svg_name,
                             bench::timeline_svg("Where the time goes: " + result.scenario->title,
                                                 lanes, close_ups)) &&
                  written;
    }
    const std::string analysis_text = o.analysis != nullptr ? text_of(o.analysis) : "";
    written = write_file(out_dir + "/REPORT.md",
                         bench::markdown_report(analysis, info, svg_name, analysis_text)) &&
              written;
    written = write_file(out_dir + "/runs.csv", bench::csv(results, startup)) && written;
    if (written) {
        std::printf("\nReport: %s/REPORT.md\n", out_dir.c_str());
    }
    return written && analysis.failures.empty() ? 0 : 1;
}
