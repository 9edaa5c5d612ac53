// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tool_run.h"

#include <glib.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>

namespace e2e {

// Builds the command line and environment of a child process, runs it to its end and turns the
// result into a plain struct for the tests to compare. run_tool is run_program with the path
// returned here; run_program puts the words of an optional wrapper in front, hands over to the
// emulator's run_command and takes the time stamps out of standard error. run_simulator works
// without an Emulator: it spawns through GLib with the test's own environment. tool_command and
// tool_environment serve tests that start the tool themselves, and they leave the wrapper out.
std::string tool_path() {
    return QMR_LABELER_PATH;
}

namespace {

std::vector<std::string> log_lines(const std::string& err) {
    // "PRT-Message: 14:38:39.984: APS_RET ..." -> "PRT-Message: APS_RET ..."
    static const std::regex stamp(R"(^(\S+-\w+): \d\d:\d\d:\d\d\.\d\d\d: )");
    std::vector<std::string> lines;
    std::istringstream in(err);
    // A final newline adds no empty entry, and empty input gives an empty vector, which is what
    // tests mean by an empty log.
    for (std::string line; std::getline(in, line);) {
        // A line without a stamp is copied unchanged.
        lines.push_back(std::regex_replace(line, stamp, "$1: "));
    }
    return lines;
}

// QMR_E2E_WRAPPER runs the tool under another program, e.g. valgrind with its options.
std::vector<std::string> wrapper_words() {
    const char* wrapper = g_getenv("QMR_E2E_WRAPPER");
    if (wrapper == nullptr || *wrapper == '\0') {
        return {};
    }
    // Splits at spaces only, with no quoting, so an option cannot contain one. Two spaces in a row
    // give an empty word, which the loop drops.
    g_auto(GStrv) words = g_strsplit_set(wrapper, " ", -1);
    std::vector<std::string> picked;
    for (gchar** word = words; *word != nullptr; ++word) {
        if (**word != '\0') {
            picked.emplace_back(*word);
        }
    }
    if (!picked.empty()) {
        // Looked up in PATH here; when nothing is found, the word stays as it was given.
        g_autofree gchar* program = g_find_program_in_path(picked[0].c_str());
        if (program != nullptr) {
            picked[0] = program;
        }
    }
    return picked;
}

}  // namespace

std::vector<std::string> tool_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> tool_environment(const qmr::emu::Emulator& emulator) {
    std::vector<std::string> env = emulator.child_environment();
    env.emplace_back("LC_ALL=C");
    return env;
}

ToolRun run_tool(const qmr::emu::Emulator& emulator, const std::vector<std::string>& args,
                 const std::string& input) {
    return run_program(tool_path(), emulator, args, input);
}

ToolRun run_program(const std::string& program, const qmr::emu::Emulator& emulator,
                    const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = wrapper_words();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    const qmr::emu::RunResult result = qmr::emu::run_command(emulator, argv, input);
    return {result.exit_status, result.out, log_lines(result.err)};
}

std::string found(const char* ids) {
    return std::string("\nFound device at ") + ids + ".\n";
}

SimRun run_simulator(const std::vector<std::string>& args, const std::string& preload) {
    // The array only borrows its pointers from args and a literal, so it must not outlive this
    // call. The casts just satisfy GLib's non-const parameter type.
    std::vector<gchar*> argv{const_cast<gchar*>(QMR_LABELER_SIM_PATH)};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<gchar*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    g_auto(GStrv) env = g_get_environ();
    if (!preload.empty()) {
        const char* existing = g_environ_getenv(env, "LD_PRELOAD");
        // A sanitizer runtime put first by the test run stays first.
        const std::string list = existing != nullptr && *existing != '\0'
                                     ? std::string(existing) + ":" + preload
                                     : preload;
        // The call takes over the old array and may return another, so its result has to be stored
        // back in env.
        env = g_environ_setenv(env, "LD_PRELOAD", list.c_str(), TRUE);
    }
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    g_autoptr(GError) error = nullptr;
    int wait_status = 0;
    SimRun run;
    if (!g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &wait_status, &error)) {
        run.err = error->message;
        // The status keeps its default of -1 here.
        return run;
    }
    // A child ended by a signal has no exit status and is reported as -1.
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = out;
    run.err = err;
    return run;
}

}  // namespace e2e
