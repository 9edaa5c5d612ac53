// SPDX-License-Identifier: LGPL-2.1-or-later
// The support archives of tests/recordings, each made by qmr-labeler-support on a real USB
// stack, replayed with the built tool: it must print what was recorded, end with the recorded
// exit status and make exactly the recorded transfers. A run that asks for something else, and
// an archive that cannot be read, must end at once with the reason.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "case_name.h"
#include "held_value.h"
#include "support_archive.h"
#include "support_archive_reader.h"

namespace {

using qmr::test::held;

using qmr::emu::read_support_archive;
using qmr::emu::SupportArchive;

// One row of the replay tests. `name` becomes the end of the generated test's name through
// CaseName, so it must be unique within the table and hold just letters, digits and underscores.
// `archive` is a bare file name that archive_path() resolves.
struct Recording {
    const char* name;
    const char* archive;  // in tests/recordings
};

// A recording from the field becomes a row here (HACKING.md, "From a support archive to a
// test").
const Recording kRecordings[] = {
    {"aps_identification", "aps-identification.tar.gz"},
    {"prt_write_with_answer", "prt-write-answer.tar.gz"},
    {"prt_head_width", "prt-head-width.tar.gz"},
    {"write_answer_timed_out", "write-timeout.tar.gz"},
};

using qmr::test::CaseName;

// What run() brings back. `status` stays -1 when the program did not start or was ended by a
// signal, so it cannot match an exit status that a test expects.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv with PATH leading to the built tool, as a developer replays an archive.
Outcome run(const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) {
        // The pointers borrow from `args`, which outlives the synchronous call below; the cast is
        // there because g_spawn_sync takes a non-const argv.
        argv.push_back(const_cast<gchar*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    gchar* tool_dir = g_path_get_dirname(QMR_LABELER_PATH);
    const char* path = g_environ_getenv(env, "PATH");
    // The built tool's directory goes first so that it wins over an installed one: /b/qmr-labeler
    // with PATH=/usr/bin gives /b:/usr/bin.
    const std::string joined = std::string(tool_dir) + ":" + (path != nullptr ? path : "/usr/bin");
    // g_environ_setenv takes over the array and may move it, so its result replaces `env`, and
    // that is the one freed at the end.
    env = g_environ_setenv(env, "PATH", joined.c_str(), TRUE);
    g_free(tool_dir);
    Outcome result;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    // With the default flags GLib does not look up args[0] in PATH, so callers pass a path, and
    // the child's standard input is /dev/null.
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                     &wait_status, &error)) {
        // The wait status is in the encoded form of waitpid: on Linux an exit with 3 arrives as
        // 768, so it has to be taken apart before it is compared.
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        result.out = out;
        result.err = err;
    } else {
        ADD_FAILURE() << "cannot run " << args[0] << ": " << error->message;
        g_error_free(error);
    }
    // Both are still null when the spawn failed, which g_free accepts.
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return result;
}

std::string archive_path(const char* name) {
    return std::string(QMR_RECORDINGS_DIR) + "/" + name;
}

// A file that cannot be opened yields an empty string here; the failure then shows up in whatever
// reads the bytes.
std::string read_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Records a failure but cannot stop the calling test, so it returns an empty archive; the caller
// has to assert that `recording` is set before it goes on.
SupportArchive load(const char* name) {
    const auto result = read_support_archive(read_bytes(archive_path(name)));
    if (!result.archive) {
        ADD_FAILURE() << name << ": " << result.error;
        return {};
    }
    return *result.archive;
}

class RecordedRun : public testing::TestWithParam<Recording> {};

// Replays each archive twice. The first run names the tool and the recorded arguments after `--`,
// and the test compares the result itself; the second gives just the archive and leaves the
// comparison to the simulator.
TEST_P(RecordedRun, ReplaysWithTheRecordedOutputStatusAndTransfers) {
    const SupportArchive archive = load(GetParam().archive);
    ASSERT_TRUE(archive.recording) << GetParam().archive << " holds no recorded run";
    EXPECT_TRUE(archive.serials_masked);

    std::vector<std::string> command{QMR_LABELER_SIM_PATH, "--replay",
                                     archive_path(GetParam().archive), "--", QMR_LABELER_PATH};
    const SupportArchive::Recording& recorded = held(archive.recording);
    command.insert(command.end(), recorded.arguments.begin(), recorded.arguments.end());
    const Outcome replayed = run(command);
    EXPECT_EQ(replayed.status, recorded.exit_status) << replayed.err;
    EXPECT_EQ(replayed.out, archive.member(qmr::support::kStdout));
    // The tool's own messages may appear on standard error; a line with the simulator's prefix
    // would mean that the replay itself had something to report.
    EXPECT_EQ(replayed.err.find("qmr-labeler-sim:"), std::string::npos) << replayed.err;

    // The developer's replay, which compares all of it itself.
    const Outcome checked =
        run({QMR_LABELER_SIM_PATH, "--replay", archive_path(GetParam().archive)});
    EXPECT_EQ(checked.status, 0) << checked.err;
    // rfind with position 0 can match at the very start alone, so this is a "starts with" check.
    EXPECT_EQ(checked.out.rfind("Replayed qmr-labeler", 0), 0U) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(Archives, RecordedRun, testing::ValuesIn(kRecordings), CaseName());

// The recorded requests are used up after the fifth, so the write of 1b 76 is the sixth and finds
// nothing left to match. Status 3 stands for a run that differs from its recording, apart from
// status 1 for an archive that cannot be read.
TEST(RecordedRun, ARunThatAsksForSomethingElseEndsAtOnceNamingTheRequest) {
    const Outcome replayed =
        run({QMR_LABELER_SIM_PATH, "--replay", archive_path("aps-identification.tar.gz"), "--",
             QMR_LABELER_PATH, "--write", "1b 76"});
    EXPECT_EQ(replayed.status, 3);
    EXPECT_NE(replayed.err.find("qmr-labeler-sim: the run left the recording: request 6 of the "
                                "run, bulk OUT 0x02 [2] 1b 76, is not in the recording, which "
                                "has next: nothing more"),
              std::string::npos)
        << replayed.err;
}

// The opposite case: what the run does ask for is accepted, but recorded transfers remain when it
// ends, and that too gives status 3.
TEST(RecordedRun, ARunThatStopsShortNamesWhatItNeverAsked) {
    const Outcome replayed =
        run({QMR_LABELER_SIM_PATH, "--replay", archive_path("prt-write-answer.tar.gz"), "--",
             QMR_LABELER_PATH, "--list"});
    EXPECT_EQ(replayed.status, 3);
    EXPECT_NE(replayed.err.find("the run ended before the recording did: it never made"),
              std::string::npos)
        << replayed.err;
}

// `bytes` is a function, not a string, so the files are read when the test runs and not while the
// static table is being set up. `error` need be just a part of the message.
struct Unreadable {
    const char* name;
    std::string (*bytes)();
    const char* error;
};

// The first half keeps the gzip header, so the file is still recognised as gzip and fails later,
// where the compressed data breaks off.
std::string truncated() {
    const std::string whole = read_bytes(archive_path("aps-identification.tar.gz"));
    return whole.substr(0, whole.size() / 2);
}

std::string corrupt() {
    std::string whole = read_bytes(archive_path("aps-identification.tar.gz"));
    // Starting at offset 20 leaves the gzip magic at the front intact; then bytes 20, 27, 34 and
    // so on change, since XOR with a non-zero value alters every byte it touches.
    for (std::size_t i = 20; i < whole.size(); i += 7) {
        whole[i] = static_cast<char>(whole[i] ^ 0x5A);
    }
    return whole;
}

// The start of a program: an ELF file, no archive.
std::string foreign() {
    return read_bytes(QMR_LABELER_PATH).substr(0, 4096);
}

const Unreadable kUnreadable[] = {
    {"truncated", truncated, "damaged or truncated"},
    {"corrupt", corrupt, "damaged or truncated"},
    {"foreign", foreign, "not a gzip-compressed tar archive"},
};

class UnreadableArchive : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableArchive, EndsWithItsReasonAndStatusOne) {
    gchar* dir = g_dir_make_tmp("qmr-recordings-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string path = std::string(dir) + "/archive.tar.gz";
    const std::string bytes = GetParam().bytes();
    // The length is passed explicitly because the bytes may contain NULs.
    ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                    nullptr));
    const Outcome replayed = run({QMR_LABELER_SIM_PATH, "--replay", path});
    EXPECT_EQ(replayed.status, 1);
    EXPECT_NE(replayed.err.find("qmr-labeler-sim: " + path + ": "), std::string::npos)
        << replayed.err;
    EXPECT_NE(replayed.err.find(GetParam().error), std::string::npos) << replayed.err;
    EXPECT_EQ(replayed.out, "");
    // The file has to go first: g_rmdir removes an empty directory only.
    g_remove(path.c_str());
    g_rmdir(dir);
    g_free(dir);
}

INSTANTIATE_TEST_SUITE_P(Archives, UnreadableArchive, testing::ValuesIn(kUnreadable), CaseName());

}  // namespace
