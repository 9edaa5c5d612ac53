// SPDX-License-Identifier: LGPL-2.1-or-later
// The support archive's container, read back with libarchive: member order, names, modes,
// owners and times, empty members, the size limits a reader has, and the file written whole or
// not at all.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "held_value.h"
#include "scratch_directory.h"
#include "support_archive.h"

namespace {

using qmr::test::held;

// Not zero, so a time that was never stored cannot pass for the right one: ReadMember starts with
// mtime 0.
constexpr std::time_t kCreated = 1799143200;

// One member as libarchive reports it. The owner ids start at -1 so that the 0 the tests expect
// must really have come from the archive.
struct ReadMember {
    std::string path;
    std::string content;
    mode_t mode = 0;
    la_int64_t uid = -1;
    la_int64_t gid = -1;
    std::string uname;  // tar's empty field reads as ""
    std::string gname;
    std::time_t mtime = 0;
};

// `members` keeps the order in the archive, and `filters` holds libarchive's codes for the layers
// around the tar data. `error` is set when the bytes cannot be opened as an archive.
struct ReadArchive {
    std::vector<ReadMember> members;
    std::vector<int> filters;
    std::string error;
};

// Unpacks an archive from memory. libarchive reads `bytes` in place, so the string must stay alive
// until the function returns; the unique_ptr frees the reader on both ways out.
ReadArchive read_back(const std::string& bytes) {
    ReadArchive read;
    const std::unique_ptr<struct archive, decltype(&archive_read_free)> archive(archive_read_new(),
                                                                                &archive_read_free);
    // All filters and formats are enabled, so what the writer chose is found out from the bytes
    // and then checked by the test, not assumed here.
    archive_read_support_filter_all(archive.get());
    archive_read_support_format_all(archive.get());
    if (archive_read_open_memory(archive.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        read.error = archive_error_string(archive.get());
        return read;
    }
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(archive.get(), &entry) == ARCHIVE_OK) {
        ReadMember member;
        // The entry belongs to the reader and is reused for the next header, so each field is
        // copied out now.
        member.path = archive_entry_pathname(entry);
        member.mode = archive_entry_mode(entry);
        member.uid = archive_entry_uid(entry);
        member.gid = archive_entry_gid(entry);
        const char* uname = archive_entry_uname(entry);
        const char* gname = archive_entry_gname(entry);
        member.uname = uname != nullptr ? uname : "";
        member.gname = gname != nullptr ? gname : "";
        member.mtime = archive_entry_mtime(entry);
        char buffer[4096];
        la_ssize_t got = 0;
        // Zero marks the end of the member and a negative value an error; both end the loop. An
        // empty member never enters it and keeps its empty content.
        while ((got = archive_read_data(archive.get(), buffer, sizeof buffer)) > 0) {
            member.content.append(buffer, static_cast<std::size_t>(got));
        }
        read.members.push_back(std::move(member));
    }
    // The list ends with libarchive's entry for "no filter", so a gzip archive gives two codes and
    // the test searches for the one it wants.
    for (int i = 0; i < archive_filter_count(archive.get()); ++i) {
        read.filters.push_back(archive_filter_code(archive.get(), i));
    }
    return read;
}

// The three members cover a file at the top level, an empty one and one in a subfolder.
// Uncompressed, their headers and contents alone take five tar blocks of 512 bytes, 2560 in all,
// so a result under 1024 bytes must be compressed and not padded to a full record.
TEST(ArchiveWriter, MembersInOrderAsRegularFilesOfRootWithTheirTime) {
    const std::vector<support::Member> members = {
        {"manifest.json", "{}\n"}, {"recording/ioctl", ""}, {"environment/groups", "plugdev\n"}};
    const support::ArchiveBytes bytes = support::archive_bytes(members, kCreated);
    ASSERT_TRUE(bytes.bytes.has_value()) << bytes.error;
    const ReadArchive read = read_back(held(bytes.bytes));
    ASSERT_EQ(read.error, "");
    EXPECT_NE(std::find(read.filters.begin(), read.filters.end(), ARCHIVE_FILTER_GZIP),
              read.filters.end());
    // An assertion, because the loop below indexes both lists with the same `i`.
    ASSERT_EQ(read.members.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ReadMember& member = read.members[i];
        EXPECT_EQ(member.path, std::string(qmr::support::kFolder) + "/" + members[i].name);
        EXPECT_EQ(member.content, members[i].content);
        EXPECT_EQ(member.mode, static_cast<mode_t>(S_IFREG | 0644));
        EXPECT_EQ(member.uid, 0);
        EXPECT_EQ(member.gid, 0);
        EXPECT_EQ(member.uname, "");
        EXPECT_EQ(member.gname, "");
        EXPECT_EQ(member.mtime, kCreated);
    }
    // No block padding for a few bytes of text.
    EXPECT_LT(held(bytes.bytes).size(), 1024U);
}

// Two separate limits: the first member is one byte too long by itself, while in the second part
// each member is exactly at its limit and just the sum is too large. The first message gives the
// member's name without the folder prefix.
TEST(ArchiveWriter, RefusesWhatAReaderWouldRefuse) {
    const std::string large(qmr::support::kMemberLimit + 1, 'x');
    const support::ArchiveBytes one = support::archive_bytes({{"recording/ioctl", large}}, 0);
    EXPECT_FALSE(one.bytes.has_value());
    EXPECT_EQ(one.error, "recording/ioctl is larger than a replay accepts (" +
                             std::to_string(large.size()) + " bytes)");
    const std::string most(qmr::support::kMemberLimit, 'x');
    std::vector<support::Member> many;
    // Adds members until their sum exceeds the limit: with a member limit of 4 and a total of 10,
    // `total` runs through 0, 4 and 8, giving three members and a sum of 12.
    for (std::size_t total = 0; total <= qmr::support::kTotalLimit; total += most.size()) {
        many.push_back({"m" + std::to_string(many.size()), most});
    }
    const support::ArchiveBytes together = support::archive_bytes(many, 0);
    EXPECT_FALSE(together.bytes.has_value());
    EXPECT_NE(together.error.find("larger together"), std::string::npos);
}

TEST(ArchiveWriter, WritesTheFileWholeOrLeavesNothing) {
    const qmr::test::ScratchDirectory dir;
    const std::string path = dir.file("support.tar.gz");
    // No value means success; otherwise the optional holds the reason.
    EXPECT_EQ(support::write_archive(path, {{"manifest.json", "{}\n"}}, kCreated), std::nullopt);
    const ReadArchive read = read_back(qmr::test::contents(path));
    ASSERT_EQ(read.members.size(), 1U);
    EXPECT_EQ(read.members[0].content, "{}\n");
    // The archive must be the sole entry, so a temporary file left beside it would fail the test.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"support.tar.gz"});

    const std::string missing = dir.file("absent/support.tar.gz");
    const std::optional<std::string> why =
        support::write_archive(missing, {{"manifest.json", "{}\n"}}, kCreated);
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(held(why), "cannot write " + missing + ": the directory " + dir.file("absent") +
                             " does not exist");
    // The failed call neither created the absent directory nor touched the archive written before.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"support.tar.gz"});
}

}  // namespace
