// SPDX-License-Identifier: LGPL-2.1-or-later
#include "archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

#include "atomic_file.h"
#include "support_archive.h"

namespace support {
namespace {

using Archive = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

// Receives each compressed block from libarchive; data is the pointer handed to
// archive_write_open. Returning the full length tells libarchive that the whole block was taken; a
// smaller count would make it offer the rest again.
la_ssize_t append(struct archive* /*archive*/, void* data, const void* buffer, size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

std::string failure(struct archive* archive) {
    const char* text = archive_error_string(archive);
    return std::string("cannot make the archive: ") + (text != nullptr ? text : "unknown error");
}

}  // namespace

// Checks every size before libarchive is touched, then builds the whole archive in memory. A
// member exactly at kMemberLimit passes; one byte more is refused by name. The result holds either
// bytes or an error, and bytes stays unset on every failure path, which is what write_archive
// tests.
ArchiveBytes archive_bytes(const std::vector<Member>& members, std::time_t mtime) {
    ArchiveBytes result;
    std::size_t total = 0;
    for (const Member& member : members) {
        total += member.content.size();
        if (member.content.size() > qmr::support::kMemberLimit) {
            result.error = member.name + " is larger than a replay accepts (" +
                           std::to_string(member.content.size()) + " bytes)";
            return result;
        }
    }
    if (total > qmr::support::kTotalLimit) {
        result.error = "the members are larger together than a replay accepts (" +
                       std::to_string(total) + " bytes)";
        return result;
    }
    // Must be declared before archive: locals are destroyed in reverse order, and freeing an
    // archive that is still open on an early return can flush more output through append into this
    // string.
    std::string bytes;
    const Archive archive(archive_write_new(), &archive_write_free);
    // The steps run in order and stop at the first that does not return ARCHIVE_OK. A last-block
    // size of 1 keeps libarchive from padding the end of the file to a full block.
    if (!archive || archive_write_set_format_pax_restricted(archive.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(archive.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(archive.get(), 1) != ARCHIVE_OK ||
        archive_write_open(archive.get(), &bytes, nullptr, &append, nullptr) != ARCHIVE_OK) {
        result.error = archive ? failure(archive.get()) : "cannot make the archive";
        return result;
    }
    for (const Member& member : members) {
        const Entry entry(archive_entry_new(), &archive_entry_free);
        const std::string path = std::string(qmr::support::kFolder) + "/" + member.name;
        archive_entry_set_pathname(entry.get(), path.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        archive_entry_set_mtime(entry.get(), mtime, 0);
        // The size has to be known before the header is written, because a tar header precedes its
        // data and announces the length.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
        // Even a libarchive warning counts as failure here, and so does a short write. An empty
        // member passes, since 0 bytes written equals its size of 0.
        if (archive_write_header(archive.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data(archive.get(), member.content.data(), member.content.size()) !=
                static_cast<la_ssize_t>(member.content.size())) {
            result.error = failure(archive.get());
            return result;
        }
    }
    // Closing writes the end-of-archive marker and the last compressed data, so bytes is complete
    // only after this succeeds.
    if (archive_write_close(archive.get()) != ARCHIVE_OK) {
        result.error = failure(archive.get());
        return result;
    }
    result.bytes = std::move(bytes);
    return result;
}

std::optional<std::string> write_archive(const std::string& path,
                                         const std::vector<Member>& members, std::time_t mtime) {
    const ArchiveBytes archive = archive_bytes(members, mtime);
    if (!archive.bytes) {
        return archive.error;
    }
    if (std::optional<std::string> why = prt::replace_file(path, *archive.bytes)) {
        return "cannot write " + path + ": " + *why;
    }
    return std::nullopt;
}

}  // namespace support
