// SPDX-License-Identifier: LGPL-2.1-or-later
// Support archives and their recordings as a replay reads them, whatever the bytes: the reader
// never takes a member outside the archive's folder, a device node other than the manifest's,
// or a description that leaves umockdev's tree; a trace it reads is a consistent tree that reads
// back the same when written out again; a replay driven by any requests never answers again
// once it has left the recording.
//
// The first byte chooses: raw bytes as an archive (0), an archive packed here from fuzzed
// member names and contents (1), a trace and requests replayed against it (2).
#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "ioctl_trace.h"
#include "replay_script.h"
#include "support_archive.h"
#include "support_archive_reader.h"

namespace {

using namespace qmr::emu;
using Bytes = std::vector<std::uint8_t>;

// The reference: a name inside the folder, made of plain names only.
bool inside_folder(std::string name) {
    // A name may start with several "./" in a row, and each is dropped before the folder test. An
    // empty name passes through unchanged and fails that test.
    while (name.compare(0, 2, "./") == 0) {
        name.erase(0, 2);
    }
    const std::string folder = std::string(qmr::support::kFolder) + "/";
    // The folder is compared with its slash, so a sibling whose name merely begins with the
    // folder's name does not match. The bare folder with nothing after the slash is not a member
    // either.
    if (name.compare(0, folder.size(), folder) != 0 || name.size() == folder.size()) {
        return false;
    }
    std::size_t start = folder.size();
    // The bound is <= so that a trailing slash is seen: in "a/" start lands on name.size() after
    // "a", the last part is empty and the name is refused. After a normal last part start is
    // name.size() + 1 and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void check_archive(const ArchiveResult& result) {
    if (!result.archive) {
        FUZZ_CHECK(!result.error.empty());
        return;
    }
    const SupportArchive& archive = *result.archive;
    std::size_t total = 0;
    for (const auto& [name, content] : archive.members) {
        // Member keys are relative to the folder, so the prefix goes back on before the name is
        // judged.
        FUZZ_CHECK(inside_folder(std::string(qmr::support::kFolder) + "/" + name));
        FUZZ_CHECK(content.size() <= qmr::support::kMemberLimit);
        total += content.size();
    }
    FUZZ_CHECK(total <= qmr::support::kTotalLimit);
    char node[32];
    // The node must be the one its numbers give: bus 1, device 7 allows only /dev/bus/usb/001/007.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", archive.device.bus,
                  archive.device.device);
    FUZZ_CHECK(archive.device.node == node);
    FUZZ_CHECK(archive.members.count(std::string(qmr::support::kManifest)) == 1);
    FUZZ_CHECK(!description_problem(archive.member(qmr::support::kDescription)));
    if (archive.recording) {
        FUZZ_CHECK(archive.members.count(std::string(qmr::support::kIoctl)) == 1);
    }
}

struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Packs fuzzed members; the reader must refuse the archive when one lies outside the folder.
void packed_archive(FuzzedDataProvider& data) {
    // Declared first, so the writer (which may still flush into it) goes before it.
    std::vector<char> buffer(std::size_t{1} << 20);
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    std::size_t used = 0;
    if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) !=
        ARCHIVE_OK) {
        return;
    }
    bool outside = false;
    const int count = data.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < count; ++i) {
        std::string name = data.ConsumeBool() ? std::string(qmr::support::kFolder) + "/" +
                                                    data.ConsumeRandomLengthString(40)
                                              : data.ConsumeRandomLengthString(60);
        const std::string content = data.ConsumeRandomLengthString(2000);
        // The name is packed as a C string, so a NUL would cut it short while inside_folder()
        // judged the whole. A skipped member leaves `outside` as it was.
        if (name.empty() || name.find('\0') != std::string::npos) {
            continue;
        }
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        // Anything but ARCHIVE_OK, warnings included, abandons this input. The entry is freed
        // first, so both ways out release it.
        const bool written = archive_write_header(writer.get(), entry) == ARCHIVE_OK;
        archive_entry_free(entry);
        if (!written) {
            return;
        }
        archive_write_data(writer.get(), content.data(), content.size());
        outside = outside || !inside_folder(name);
    }
    // Closing writes the end of the archive and flushes gzip; only then does `used` cover all of
    // it.
    archive_write_close(writer.get());
    const ArchiveResult result = read_support_archive(std::string_view(buffer.data(), used));
    check_archive(result);
    // This holds one way only: an archive whose names all lie inside may still be refused, for
    // instance for lack of a manifest.
    FUZZ_CHECK(!(outside && result.archive));
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char piece[3];
    for (const auto byte : bytes) {
        std::snprintf(piece, sizeof piece, "%02X", byte);
        out += piece;
    }
    return out;
}

// The trace as umockdev writes it.
std::string written(const IoctlTrace& trace) {
    // Leading spaces carry the depth, which with the line order is enough to rebuild the parents.
    // An URB with an empty buffer ends in a space, and the parser must take that back too.
    std::string out;
    for (const TraceNode& node : trace.nodes) {
        out += std::string(static_cast<std::size_t>(node.depth), ' ') + node.name + " 0";
        if (node.urb) {
            const TraceUrb& u = *node.urb;
            out += " " + std::to_string(u.type) + " " + std::to_string(u.endpoint) + " " +
                   std::to_string(u.status) + " " + std::to_string(u.flags) + " " +
                   std::to_string(u.buffer_length) + " " + std::to_string(u.actual_length) + " 0 " +
                   hex(u.buffer);
        }
        out += "\n";
    }
    return out;
}

void check_tree(const IoctlTrace& trace) {
    for (std::size_t i = 0; i < trace.nodes.size(); ++i) {
        const TraceNode& node = trace.nodes[i];
        if (node.parent < 0) {
            FUZZ_CHECK(node.depth == 0);
        } else {
            // A parent comes before its children, so links cannot form a cycle. Depths 0, 1, 1 go
            // with parents -1, 0, 0.
            FUZZ_CHECK(static_cast<std::size_t>(node.parent) < i);
            FUZZ_CHECK(trace.nodes[static_cast<std::size_t>(node.parent)].depth == node.depth - 1);
        }
        if (node.urb) {
            const TraceUrb& u = *node.urb;
            // With buffer_length 64 and actual_length 8, an IN URB holds the 8 bytes that arrived,
            // an OUT URB all 64 that were sent. A negative length turns huge in the cast below and
            // fails the comparison.
            const int expected = u.in() ? u.actual_length : u.buffer_length;
            FUZZ_CHECK(u.buffer.size() == static_cast<std::size_t>(expected));
            FUZZ_CHECK(u.actual_length >= 0 && u.actual_length <= u.buffer_length);
        }
    }
}

void replayed_trace(FuzzedDataProvider& data) {
    const std::string text = data.ConsumeRandomLengthString(4000);
    const TraceResult result = parse_ioctl_trace(text);
    if (!result.trace) {
        FUZZ_CHECK(!result.error.empty());
        return;
    }
    check_tree(*result.trace);
    // The fuzzed text may be laid out differently from written()'s form, so the two written forms
    // are compared, not the input.
    const TraceResult again = parse_ioctl_trace(written(*result.trace));
    FUZZ_CHECK(again.trace);
    FUZZ_CHECK(written(*again.trace) == written(*result.trace));

    ReplayScript replay(*result.trace);
    bool left = false;
    int made = 0;
    // The cap bounds the work for long inputs.
    while (data.remaining_bytes() > 0 && made < 200) {
        ReplayScript::Answer answer;
        switch (data.ConsumeIntegralInRange(0, 2)) {
            case 0:
                answer = replay.bulk_in(replay.bulk_in_endpoint(),
                                        data.ConsumeIntegralInRange<std::size_t>(0, 128));
                break;
            case 1:
                answer = replay.bulk_out(replay.bulk_out_endpoint(),
                                         data.ConsumeBytes<std::uint8_t>(
                                             data.ConsumeIntegralInRange<std::size_t>(0, 16)));
                break;
            default: {
                Bytes setup = data.ConsumeBytes<std::uint8_t>(8);
                // Near the end of the input fewer than 8 bytes come back; zeros fill the setup
                // packet up. The payload below is drawn independently of the length the packet
                // states.
                setup.resize(8);
                answer = replay.control(setup, data.ConsumeBytes<std::uint8_t>(4));
                break;
            }
        }
        ++made;
        // Tested before `left` is updated, so the request that first diverges is exempt: if the
        // third leaves the recording, the fourth must be answered with Unplug.
        if (left) {
            FUZZ_CHECK(answer.fate == ReplayScript::Fate::Unplug);
        }
        left = left || replay.divergence().has_value();
    }
    // Requests made after the divergence count as well, and a divergence once reported must still
    // be there at the end.
    FUZZ_CHECK(replay.requests() == made);
    FUZZ_CHECK(left == replay.divergence().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    FuzzedDataProvider data(bytes + 1, size - 1);
    // Modulo 3 gives every first byte a meaning: 7 packs an archive, as 1 does.
    switch (bytes[0] % 3) {
        case 0: {
            const std::string raw = data.ConsumeRemainingBytesAsString();
            check_archive(read_support_archive(raw));
            break;
        }
        case 1:
            packed_archive(data);
            break;
        default:
            replayed_trace(data);
            break;
    }
    return 0;
}
