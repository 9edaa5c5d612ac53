// SPDX-License-Identifier: LGPL-2.1-or-later
// --output's file: replaced whole or left as it was, readable by all, no temporary file left.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using qmr::test::contents;
using qmr::test::ScratchDirectory;
using qmr::test::Umask;

// Runs prt::replace_file on real files in a scratch directory and checks the reason it returns,
// the content left at the path and the names left beside it. An empty optional means success, and
// a text is the reason for a failure. Files that must exist beforehand are written with put, which
// closes its stream before it returns, so the code under test is not needed to set up its own
// cases. The failures are provoked by odd targets, by a directory without write permission and by
// a file size limit, and the last test lets several threads replace one file while another reads
// it.
void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ReplaceFile, WritesTheFileReadableByAllWhateverTheUmask) {
    const ScratchDirectory dir;
    // Under this umask a newly created file would get 0600 at most, so the 0644 expected below has
    // to be set explicitly after creation.
    const Umask mask(077);
    const std::string path = dir.file("qmr-labeler.prom");
    ASSERT_EQ(prt::replace_file(path, "one\n"), std::nullopt);
    EXPECT_EQ(contents(path), "one\n");
    struct stat info = {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the set-id and sticky bits, so a stray one of
    // those would fail here too.
    EXPECT_EQ(info.st_mode & 07777, 0644U);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"qmr-labeler.prom"});
}

TEST(ReplaceFile, ReplacesTheFileByAnotherOne) {
    const ScratchDirectory dir;
    const std::string path = dir.file("list.json");
    // Longer than the new text on purpose: a write over the old file without truncation would
    // leave a tail that the content check sees.
    put(path, "a much longer previous document\n");
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(prt::replace_file(path, "new\n"), std::nullopt);
    EXPECT_EQ(contents(path), "new\n");
    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A new inode: a reader that had the old file open keeps reading the old one whole.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"list.json"});
}

struct FailureCase {
    const char* name;
    const char* target;  // in the scratch directory
    const char* reason;  // "{dir}" is the scratch directory
};

class ReplaceFileFails : public testing::TestWithParam<FailureCase> {};

TEST_P(ReplaceFileFails, SaysWhyAndLeavesEverythingAsItWas) {
    const ScratchDirectory dir;
    put(dir.file("plain"), "keep\n");
    fs::create_directory(dir.path() / "sub");
    put(dir.file("sub/qmr-labeler.prom"), "previous\n");
    // Taken before the call, so that the comparison below shows a temporary file left behind as
    // well as a lost entry.
    const std::vector<std::string> names = dir.names();
    const std::optional<std::string> failed =
        prt::replace_file(dir.file(GetParam().target), "new\n");
    std::string reason = GetParam().reason;
    // The scratch path is known only at run time, so the table holds the five characters {dir} in
    // its place. With /tmp/x, "{dir}/plain is not a directory" becomes "/tmp/x/plain is not a
    // directory". A reason without the mark stays as it is.
    if (const std::size_t at = reason.find("{dir}"); at != std::string::npos) {
        reason.replace(at, 5, dir.path().string());
    }
    // An unexpected success fails here as well, because an empty optional equals no string.
    EXPECT_EQ(failed, reason);
    EXPECT_EQ(dir.names(), names);
    EXPECT_EQ(contents(dir.file("plain")), "keep\n");
    EXPECT_EQ(contents(dir.file("sub/qmr-labeler.prom")), "previous\n");
}

const FailureCase kFailureCases[] = {
    {"MissingDirectory", "absent/qmr-labeler.prom", "the directory {dir}/absent does not exist"},
    {"ParentIsAFile", "plain/qmr-labeler.prom", "{dir}/plain is not a directory"},
    {"TargetIsADirectory", "sub", "it is a directory"},
};

// The name becomes part of the test's name, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Places, ReplaceFileFails, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& param) {
                             return param.param.name;
                         });

// The reason replace_file gives in a child that runs as `uid` (root may write anywhere, so a
// test run as root tries it as another user).
std::string reason_as(uid_t uid, const std::string& path) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return "no pipe";
    }
    // Giving up root cannot be undone within a process, so a child does it and the test process
    // keeps its rights for the cleanup.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Sent back if the change of user fails, so the caller's comparison fails with a clear
        // text and replace_file is not tried as root.
        std::string reason = "dropping root failed";
        // The user goes last: after setuid the process would no longer have the right to change
        // its groups. A process that already runs as uid skips all three calls, which an ordinary
        // user could not make.
        if (uid == ::geteuid() ||
            (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0)) {
            reason = prt::replace_file(path, "new\n").value_or("written");
        }
        (void)!::write(pipe_fds[1], reason.data(), reason.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string reason;
    char buffer[256];
    // The loop ends when no write end of the pipe is open any more, which is why the parent closes
    // its own copy first. A reason longer than the buffer arrives in several pieces.
    for (ssize_t got = 0; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        reason.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    (void)::waitpid(child, &status, 0);
    return reason;
}

TEST(ReplaceFile, ReadOnlyDirectoryKeepsThePreviousFile) {
    if (g_getenv("FAKEROOTKEY") != nullptr) {
        GTEST_SKIP() << "fakeroot's root cannot become another user";
    }
    const ScratchDirectory dir;
    const std::string path = dir.file("qmr-labeler.prom");
    put(path, "previous\n");
    // Readable and searchable by all, writable by nobody but root.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    constexpr uid_t kNobody = 65534;
    // Root is not bound by permission bits, so it hands the attempt to another user. Any other
    // user owns the directory, but has just taken the write bit from itself.
    EXPECT_EQ(reason_as(::geteuid() == 0 ? kNobody : ::geteuid(), path), "Permission denied");
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(contents(path), "previous\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"qmr-labeler.prom"});
}

// A full disk, as a file size limit shows it: the write fails part-way, also for root.
TEST(ReplaceFile, WriteThatFailsPartWayKeepsThePreviousFile) {
    const ScratchDirectory dir;
    const std::string path = dir.file("qmr-labeler.prom");
    put(path, "previous\n");
    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The soft limit alone is lowered, so the process may raise it again without privileges. The
    // text of 12288 bytes passes the 4096 allowed.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<std::string> failed =
        prt::replace_file(path, std::string(std::size_t{3} * 4096, 'x'));
    // Restored before the checks, since the limit holds for the whole process and for every file
    // it writes.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(failed, std::string("File too large"));
    EXPECT_EQ(contents(path), "previous\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"qmr-labeler.prom"});
}

// Writers racing one another and a reader: the reader only ever sees one whole document.
TEST(ReplaceFile, ConcurrentWritersNeverShowAPart) {
    const ScratchDirectory dir;
    const std::string path = dir.file("qmr-labeler.prom");
    std::vector<std::string> documents;
    for (char c = 'a'; c < 'e'; ++c) {
        // Each document is 65536 times one letter and a line feed, so a short read or a mix of two
        // writers equals none of the four.
        documents.push_back(std::string(std::size_t{64} * 1024, c) + "\n");
    }
    // The file must exist before the reader starts: contents gives an empty string for a missing
    // file, which would count as torn.
    ASSERT_EQ(prt::replace_file(path, documents[0]), std::nullopt);
    std::atomic<bool> writing = true;
    std::atomic<int> failures = 0;
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (writing) {
            const std::string seen = contents(path);
            if (std::find(documents.begin(), documents.end(), seen) == documents.end()) {
                torn.push_back(seen.substr(0, 16));
            }
        }
    });
    std::vector<std::thread> writers;
    writers.reserve(documents.size());
    for (const std::string& document : documents) {
        // The document is captured by value, while the path and the counter are shared by
        // reference and outlive the threads, which are joined below.
        writers.emplace_back([&, document] {
            for (int i = 0; i < 25; ++i) {
                if (prt::replace_file(path, document)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Cleared once all writers are done, so the reader is at work during the whole race. torn has
    // no lock: it belongs to the reader until the join.
    writing = false;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, first: " << torn.front();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"qmr-labeler.prom"});
}

}  // namespace
