// SPDX-License-Identifier: LGPL-2.1-or-later
#include "replay_run.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "emulation_check.h"
#include "ioctl_trace.h"
#include "labeler_emulator.h"
#include "process_runner.h"
#include "replay_script.h"
#include "support_archive.h"
#include "support_archive_reader.h"

namespace qmr::emu {
namespace {

// Replays a support archive against an emulated labeler and reports whether the run matches the
// recording. The archive is read and its trace parsed into a script, which answers the device's
// transfers while the child runs and is asked afterwards whether the run kept to it. A command
// from the caller runs on this process's own streams and is judged by the script alone; the
// recorded command runs captured, so its output and exit status are compared too. The emulator has
// to be destroyed before the script is asked anything. Failures and differences go to standard
// error.
void say(const std::string& text) {
    std::fprintf(stderr, "qmr-labeler-sim: %s\n", text.c_str());
}

// Checks the file with stat before opening it, since opening a FIFO could block and a directory
// has no contents to read. On failure `why` holds the reason and nothing is returned.
std::optional<std::string> read_file(const std::string& path, std::string& why) {
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) {
        why = g_strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    // Tested before loading, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(info.st_size) > support::kTotalLimit) {
        why = "too large for a support archive";
        return std::nullopt;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        why = error->message;
        g_error_free(error);
        return std::nullopt;
    }
    // Built with the explicit length, because archive bytes may include NUL, which would end a
    // plain C string early.
    std::string out(contents, length);
    g_free(contents);
    return out;
}

// Parses base 16, so "1ad4" gives 0x1AD4 (6868). The text must begin with a hex number, as
// std::stoul throws otherwise; the cast keeps the low 16 bits.
std::uint16_t hex_id(const std::string& text) {
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// Text from an archive as a terminal prints it plainly, whatever bytes it has.
std::string printable(const std::string& text) {
    // Control bytes and bytes from 0x7F up become backslash escapes, so an ESC shows as \033 and
    // cannot drive the terminal.
    gchar* escaped = g_strescape(text.c_str(), nullptr);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// An empty word is not plain: it has to be quoted to remain visible as an argument.
bool plain_word(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return g_ascii_isalnum(c) || std::strchr("_./:=@%+,-", c) != nullptr;
    });
}

// As a shell would need it typed: plain words alone, anything else quoted.
std::string quoted_command(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& arg : argv) {
        std::string word = arg;
        // For example, the arguments print and "a b" come out as: print 'a b'.
        if (!plain_word(arg)) {
            gchar* quoted = g_shell_quote(arg.c_str());
            word = quoted;
            g_free(quoted);
        }
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// GLib's default log handler puts the time of day in every record ("PRT-Message: 10:42:07.101:
// "); nothing else differs between two runs that said the same.
std::string without_log_times(const std::string& text) {
    // A '0' here matches any digit; every other character must match itself.
    constexpr std::string_view kShape = "00:00:00.000: ";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        out += text[at];
        const bool after_level = text[at] == ' ' && at >= 1 && text[at - 1] == ':';
        ++at;
        // A time is looked for only right after a copied ": ", and only if 14 characters remain,
        // which keeps the loop below within the text. "PRT-Message: 10:42:07.101: ready" becomes
        // "PRT-Message: ready"; text that does not fit the shape is copied unchanged.
        if (!after_level || text.size() - at < kShape.size()) {
            continue;
        }
        bool time = true;
        for (std::size_t i = 0; i < kShape.size() && time; ++i) {
            const char c = text[at + i];
            time = kShape[i] == '0' ? g_ascii_isdigit(c) : c == kShape[i];
        }
        if (time) {
            at += kShape.size();
        }
    }
    return out;
}

// A final newline ends the last line and does not start another: "a\n\nb\n" gives "a", "" and "b",
// and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size()) {
                lines.push_back(text.substr(start));
            }
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "standard output differs at line 3: recorded "...", replayed "..."", or nothing.
std::optional<std::string> first_difference(const std::string& stream, const std::string& recorded,
                                            const std::string& replayed) {
    // Whole texts are compared first, so a difference in the final newline alone still counts,
    // although the split lines are then equal.
    if (recorded == replayed) {
        return std::nullopt;
    }
    const auto a = lines_of(recorded);
    const auto b = lines_of(replayed);
    std::size_t line = 0;
    while (line < a.size() && line < b.size() && a[line] == b[line]) {
        ++line;
    }
    const auto shown = [](const std::vector<std::string>& lines, std::size_t at) {
        if (at >= lines.size()) {
            return std::string("(nothing)");
        }
        // The cut is made on the raw bytes, so the escaped text may be longer than 200 characters.
        constexpr std::size_t kShown = 200;
        const std::string& text = lines[at];
        gchar* escaped = g_strescape(text.substr(0, kShown).c_str(), nullptr);
        std::string out = "\"" + std::string(escaped) + (text.size() > kShown ? "...\"" : "\"");
        g_free(escaped);
        return out;
    };
    return stream + " differs from the recording at line " + std::to_string(line + 1) +
           ": recorded " + shown(a, line) + ", replayed " + shown(b, line);
}

// The script is shared with the emulated device, and this reference keeps it readable after the
// emulator has gone.
struct Prepared {
    SupportArchive archive;
    std::shared_ptr<ReplayScript> script;
};

// Reports each failure itself, so the caller only has to choose the return code.
std::optional<Prepared> prepare(const std::string& path) {
    std::string why;
    const auto bytes = read_file(path, why);
    if (!bytes) {
        say(path + ": cannot read it: " + why);
        return std::nullopt;
    }
    ArchiveResult read = read_support_archive(*bytes);
    if (!read.archive) {
        say(path + ": " + read.error);
        return std::nullopt;
    }
    SupportArchive archive = std::move(*read.archive);
    IoctlTrace trace;
    // An archive without a recording is accepted: the script is then built from an empty trace,
    // and the caller must name a command.
    if (archive.recording) {
        TraceResult parsed = parse_ioctl_trace(archive.member(support::kIoctl));
        if (!parsed.trace) {
            say(path + ": its recording's trace: " + parsed.error);
            return std::nullopt;
        }
        trace = std::move(*parsed.trace);
        // A trace that names no device is accepted. One that does must name the archive's node,
        // because that is where requests will be answered.
        if (!trace.device.empty() && trace.device != archive.device.node) {
            say(path + ": its recording's trace is of " + printable(trace.device) + ", not of " +
                archive.device.node);
            return std::nullopt;
        }
    }
    return Prepared{std::move(archive), std::make_shared<ReplayScript>(std::move(trace))};
}

// What the run did that the recording did not, after it ended.
std::optional<std::string> left_recording(const ReplayScript& script) {
    if (const auto& divergence = script.divergence()) {
        return "the run left the recording: " + *divergence;
    }
    return script.unmade();
}

}  // namespace

// Returns 0 when the recorded run matches. With a given command it returns that command's exit
// status, unless the script reports a departure, which takes precedence even over a status of 0.
int replay_archive(const std::string& path, const std::vector<std::string>& command) {
    auto prepared = prepare(path);
    if (!prepared) {
        return kReplayUnreadable;
    }
    const SupportArchive& archive = prepared->archive;
    std::vector<std::string> argv = command;
    if (argv.empty()) {
        if (!archive.recording) {
            say(path + ": it holds no recorded run; name a command after --");
            return kReplayUnreadable;
        }
        // The full path is needed because run_command does not search PATH. The recorded arguments
        // follow it.
        gchar* tool = g_find_program_in_path("qmr-labeler");
        if (tool == nullptr) {
            say("qmr-labeler is not on PATH");
            return kReplayUnreadable;
        }
        argv.emplace_back(tool);
        g_free(tool);
        const std::vector<std::string>& arguments = archive.recording->arguments;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
    }

    DeviceSpec spec;
    spec.vendor_id = hex_id(archive.device.vendor_id);
    spec.product_id = hex_id(archive.device.product_id);
    spec.bulk_out_endpoint = prepared->script->bulk_out_endpoint();
    spec.bulk_in_endpoint = prepared->script->bulk_in_endpoint();
    spec.replay = prepared->script;
    // The script is read only once the emulator is gone: its devices are answered on
    // umockdev's worker thread until then.
    auto emulator = std::make_unique<Emulator>();
    std::string why;
    if (emulator->add_recorded_device(std::move(spec), archive.member(support::kDescription),
                                      archive.device.node, why) < 0) {
        say(path + ": umockdev does not take its description: " + why);
        return kReplayUnreadable;
    }
    // Checked with the same environment the child will get, and before either way of starting it.
    if (const auto refusal = emulation_refusal(argv, emulator->child_environment())) {
        say("refusing to run " + printable(argv[0]) +
            ", which would reach the real USB bus instead of the recorded labeler: " + *refusal);
        return kReplayRefused;
    }

    if (!command.empty()) {
        const int status = detail::run_inheriting_streams(*emulator, argv);
        emulator.reset();
        if (const auto left = left_recording(*prepared->script)) {
            say(*left);
            return kReplayDiffers;
        }
        return status;
    }

    // No input is passed, so the child meets end of file on its standard input.
    const RunResult run = run_command(*emulator, argv);
    emulator.reset();
    // Without a command the recorded run was replayed: the archive has one.
    if (!archive.recording) {
        return kReplayUnreadable;
    }
    const SupportArchive::Recording& recorded = *archive.recording;
    // Differences are collected instead of stopping at the first, so one replay shows them all.
    std::vector<std::string> differences;
    if (const auto left = left_recording(*prepared->script)) {
        differences.push_back(*left);
    }
    if (auto out = first_difference("standard output", archive.member(support::kStdout), run.out)) {
        differences.push_back(*out);
    }
    if (run.exit_status != recorded.exit_status) {
        differences.push_back("the exit status is " + std::to_string(run.exit_status) +
                              ", recorded " + std::to_string(recorded.exit_status));
    }
    if (auto err =
            first_difference("standard error", without_log_times(archive.member(support::kStderr)),
                             without_log_times(run.err))) {
        differences.push_back(*err);
    }
    const std::string arguments = quoted_command(recorded.arguments);
    const std::string what = "qmr-labeler" + (arguments.empty() ? "" : " " + arguments) + " on " +
                             printable(archive.device.kind) + " " + archive.device.vendor_id + ":" +
                             archive.device.product_id + " (port " +
                             printable(archive.device.port) + ")";
    if (!differences.empty()) {
        say("the replay of " + what + " differs from the recording:");
        for (const auto& difference : differences) {
            std::fprintf(stderr, "  %s\n", difference.c_str());
        }
        return kReplayDiffers;
    }
    std::printf(
        "Replayed %s: the same standard output, standard error, exit status (%d) and %d "
        "transfers as recorded.\n",
        what.c_str(), run.exit_status, prepared->script->requests());
    return 0;
}

}  // namespace qmr::emu
