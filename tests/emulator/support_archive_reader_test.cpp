// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading support archives: a good one, and the corrupt, truncated, foreign and hostile ones
// that must be refused with a reason.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "held_value.h"
#include "support_archive_reader.h"

namespace {

using qmr::test::held;

using qmr::test::CaseName;

using qmr::emu::description_problem;
using qmr::emu::read_support_archive;

enum class Kind { File, Folder, Symlink, Hardlink, Device };

// One entry for pack() to write. What the content means depends on the kind: the bytes of a file,
// or the target of a symbolic or hard link. For folders and devices it is ignored.
struct Member {
    std::string name;
    std::string content;
    // The default lets the many plain files be written as a name and a content only.
    Kind kind = Kind::File;
};

// Gzip is the one form the reader accepts. Plain is the same tar without compression, and Zip is
// another container altogether.
enum class Packing { Gzip, Plain, Zip };

struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Builds an archive in memory with libarchive and returns its bytes, so no test needs a file on
// disk. The output has to fit in 1 MiB. Even the member of just over 4 MiB does when gzipped, as
// it is a single letter repeated; packed as a plain tar it would not.
std::string pack(const std::vector<Member>& members, Packing packing = Packing::Gzip) {
    // Declared first, so the writer (which may still flush into it) goes before it.
    std::vector<char> buffer(1 << 20);
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (packing == Packing::Zip) {
        archive_write_set_format_zip(writer.get());
    } else {
        archive_write_set_format_pax_restricted(writer.get());
    }
    if (packing == Packing::Gzip) {
        archive_write_add_filter_gzip(writer.get());
    }
    // libarchive updates this count as it writes into the buffer, so it has to stay in scope until
    // the archive is closed.
    std::size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used),
              ARCHIVE_OK);
    for (const Member& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_perm(entry, 0644);
        switch (member.kind) {
            case Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // A tar header states the size of the data after it, so the size has to be set
                // before the header is written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(member.content.size()));
                break;
            case Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, member.content.c_str());
                break;
            case Kind::Hardlink:
                // A hard link has the file type of a regular file and differs only by its link
                // target. A check of the type alone would let it pass, which is why the reader is
                // expected to name hard links separately.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, member.content.c_str());
                break;
            case Kind::Device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, 0x0103);
                break;
        }
        EXPECT_EQ(archive_write_header(writer.get(), entry), ARCHIVE_OK);
        // Only files have data after their header; a link's target is already in the header.
        if (member.kind == Kind::File && !member.content.empty()) {
            archive_write_data(writer.get(), member.content.data(), member.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar and flushes the compressor. Without it, the count would
    // fall short and the returned bytes would be a truncated archive.
    archive_write_close(writer.get());
    // Pointer and length are given together because the bytes contain zeros, at which a C string
    // would end.
    return {buffer.data(), used};
}

// Two devices, split by the empty line: the labeler and the hub above it. In the attributes, the
// doubled backslash leaves a literal backslash and n in the text, which stands for a newline
// within the value; the real newline after it ends the record. The driver link climbs five levels
// from the folder 1-1 to /sys and then goes down to bus/usb/drivers/usb. The node has to be the
// one that the manifest names.
const char* const kDescription =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
    "N: bus/usb/001/005=1201\n"
    "E: DEVNAME=/dev/bus/usb/001/005\n"
    "E: SUBSYSTEM=usb\n"
    "A: dev=189:4\\n\n"
    "A: serial=XXXXXXX1\\n\n"
    "L: driver=../../../../../bus/usb/drivers/usb\n"
    "A: power/control=on\\n\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb1\n"
    "E: SUBSYSTEM=usb\n"
    "A: busnum=1\\n\n";

// Puts together the JSON text of a manifest. The arguments are pasted in as they are, neither
// quoted nor checked, so a test can pass "null" for no recording, "[]" for a device of the wrong
// type, or "2" for another schema number.
std::string manifest(
    const std::string& recording = R"({"arguments": ["--write", "1d 49 44"], "exit_status": 0})",
    const std::string& device = R"({"kind": "PRT", "vendor_id": "2aaf",
        "product_id": "5562", "bus": 1, "device": 5, "port": "1-1",
        "node": "/dev/bus/usb/001/005", "sysfs": "/sys/devices/x"})",
    const std::string& schema = "1") {
    return R"({"format": "qmr-labeler-support", "schema": )" + schema +
           R"(, "tool_version": "0.0.10", "serials_masked": true, "device": )" + device +
           R"(, "recording": )" + recording + "}";
}

// The archive that must be accepted, and the base for most refused ones. Each of those changes one
// thing in it, so that a refusal can be put down to that change.
std::vector<Member> good_members() {
    return {{"qmr-labeler-support", "", Kind::Folder},
            {"qmr-labeler-support/manifest.json", manifest()},
            {"qmr-labeler-support/device.umockdev", kDescription},
            {"qmr-labeler-support/recording/ioctl", "@DEV /dev/bus/usb/001/005\n"},
            {"qmr-labeler-support/recording/stdout", "\nFound device at 2aaf:5562.\n"},
            {"qmr-labeler-support/recording/stderr", ""},
            {"qmr-labeler-support/environment/kernel", "Linux 6.1.0\n"}};
}

TEST(SupportArchiveReader, ReadsEveryMemberAndTheManifest) {
    const auto result = read_support_archive(pack(good_members()));
    ASSERT_TRUE(result.archive) << result.error;
    const auto& archive = held(result.archive);
    EXPECT_EQ(archive.tool_version, "0.0.10");
    EXPECT_TRUE(archive.serials_masked);
    EXPECT_EQ(archive.device.vendor_id, "2aaf");
    EXPECT_EQ(archive.device.product_id, "5562");
    EXPECT_EQ(archive.device.node, "/dev/bus/usb/001/005");
    EXPECT_EQ(archive.device.port, "1-1");
    ASSERT_TRUE(archive.recording);
    EXPECT_EQ(held(archive.recording).arguments, (std::vector<std::string>{"--write", "1d 49 44"}));
    EXPECT_EQ(archive.member("recording/stdout"), "\nFound device at 2aaf:5562.\n");
    EXPECT_EQ(archive.member("environment/kernel"), "Linux 6.1.0\n");
    // A name that is not there gives an empty text and no error, so this call cannot tell a
    // missing member from an empty one such as recording/stderr.
    EXPECT_EQ(archive.member("no/such/member"), "");
    // Seven entries were packed, but the folder's own entry is not kept as a member.
    EXPECT_EQ(archive.members.size(), 6U);
}

// With "null" for the recording, the reader must not ask for recording/ioctl. The no_trace case
// below is the counterpart: it has a recording in its manifest and is refused without that member.
TEST(SupportArchiveReader, AnArchiveWithoutARecordingNeedsNoRecordingMembers) {
    const auto result =
        read_support_archive(pack({{"qmr-labeler-support/manifest.json", manifest("null")},
                                   {"qmr-labeler-support/device.umockdev", kDescription}}));
    ASSERT_TRUE(result.archive) << result.error;
    EXPECT_FALSE(held(result.archive).recording);
}

struct Refused {
    const char* name;
    // The bytes of a whole archive, zeros included, so unlike the other fields this cannot be a C
    // string.
    std::string bytes;
    const char* error;
};

// Puts the extra member last, so the reader has already taken in a complete, good archive when it
// meets it. For a second manifest.json this order is what makes it the duplicate.
std::vector<Member> with(std::vector<Member> members, Member extra) {
    members.push_back(std::move(extra));
    return members;
}

// The name is given without the top folder. A name that matches no member changes nothing: the
// archive stays good, and the case that expects a refusal then fails.
std::vector<Member> replacing(const std::string& name, const std::string& content) {
    auto members = good_members();
    for (auto& member : members) {
        if (member.name == "qmr-labeler-support/" + name) {
            member.content = content;
        }
    }
    return members;
}

// As with replacing(), a name that matches nothing leaves the good archive whole.
std::vector<Member> without(const std::string& name) {
    auto members = good_members();
    std::erase_if(members,
                  [&](const Member& m) { return m.name == "qmr-labeler-support/" + name; });
    return members;
}

// The 300 extra members are empty and have different names, "0" to "299", so neither the size
// limit nor the check for duplicates can refuse the archive before the limit of 256 members does.
std::vector<Member> many_members() {
    auto members = good_members();
    for (int i = 0; i < 300; ++i) {
        members.push_back({"qmr-labeler-support/" + std::to_string(i), ""});
    }
    return members;
}

std::vector<Refused> refused_archives() {
    // Packed once and then cut or overwritten as bytes, for damage that lies below the level of
    // members.
    const std::string good = pack(good_members());
    // Some cases also fix the order of the checks. The corrupt archive keeps its first 20 bytes,
    // which hold the gzip header, so it is recognised as gzip and fails later as damaged. The
    // newer schema comes with an empty device, yet the schema must be the reason given. The too
    // large member is 4194305 bytes, one more than 4 MiB. The name with an escape byte must come
    // back in the message as the visible text \033, so that printing the error cannot control a
    // terminal.
    return {
        {"empty", "", "not a gzip-compressed tar archive"},
        {"random_bytes", std::string(300, '\x5a'), "not a gzip-compressed tar archive"},
        {"plain_tar", pack(good_members(), Packing::Plain), "not a gzip-compressed tar archive"},
        {"zip", pack(good_members(), Packing::Zip), "not a gzip-compressed tar archive"},
        {"truncated", good.substr(0, good.size() / 2), "truncated"},
        {"corrupt", good.substr(0, 20) + std::string(good.size() - 20, '\x01'), "damaged"},
        {"foreign_tar", pack({{"notes/readme.txt", "hello"}}), "outside the folder"},
        {"no_manifest", pack(without("manifest.json")), "has no manifest.json"},
        {"escaping_name", pack(with(good_members(), {"qmr-labeler-support/../../etc/x", "a"})),
         "outside the folder"},
        {"absolute_name", pack(with(good_members(), {"/etc/qmr-labeler-support/x", "a"})),
         "outside the folder"},
        {"dot_segment", pack(with(good_members(), {"qmr-labeler-support/./x", "a"})),
         "outside the folder"},
        {"symlink", pack(with(good_members(), {"qmr-labeler-support/link", "/etc", Kind::Symlink})),
         "not a regular file or a folder"},
        {"hard_link",
         pack(with(good_members(), {"qmr-labeler-support/hard", "/etc/passwd", Kind::Hardlink})),
         "hard link"},
        {"device", pack(with(good_members(), {"qmr-labeler-support/tty", "", Kind::Device})),
         "not a regular file or a folder"},
        {"too_large",
         pack(with(good_members(), {"qmr-labeler-support/big", std::string((4U << 20U) + 1, 'x')})),
         "too large"},
        {"twice", pack(with(good_members(), {"qmr-labeler-support/manifest.json", manifest()})),
         "there twice"},
        {"manifest_not_json", pack(replacing("manifest.json", "{not json")), "not a JSON object"},
        {"other_format", pack(replacing("manifest.json", R"({"format": "other", "schema": 1})")),
         "not a support archive"},
        {"newer_schema", pack(replacing("manifest.json", manifest("null", "{}", "2"))),
         "newer than this replay reads"},
        {"no_device", pack(replacing("manifest.json", manifest("null", "[]"))), "names no device"},
        {"node_elsewhere",
         pack(replacing("manifest.json",
                        manifest("null", R"({"vendor_id": "2aaf", "product_id": "5562",
                            "bus": 1, "device": 5, "node": "/tmp/../etc/passwd"})"))),
         "incomplete"},
        {"bad_id",
         pack(replacing("manifest.json",
                        manifest("null", R"({"vendor_id": "2AAF1", "product_id": "5562",
                            "bus": 1, "device": 5, "node": "/dev/bus/usb/001/005"})"))),
         "incomplete"},
        {"argument_not_text",
         pack(replacing("manifest.json", manifest(R"({"arguments": [1], "exit_status": 0})"))),
         "not a text"},
        {"recording_writes_a_file",
         pack(replacing("manifest.json", manifest(R"({"arguments": ["--list", "--output", "/tmp/x"],
                            "exit_status": 0})"))),
         "writes a file (--output)"},
        {"recording_writes_a_file_joined",
         pack(replacing("manifest.json",
                        manifest(R"({"arguments": ["--output=/tmp/x"], "exit_status": 0})"))),
         "writes a file (--output)"},
        {"name_with_escapes", pack(with(good_members(), {"x\x1b[2J", "a"})), "x\\033[2J"},
        {"too_many_members", pack(many_members()), "more than 256 members"},
        {"status_out_of_range",
         pack(replacing("manifest.json", manifest(R"({"arguments": [], "exit_status": 300})"))),
         "no arguments or exit status"},
        {"no_description", pack(without("device.umockdev")), "no device description"},
        {"description_without_node",
         pack(replacing("device.umockdev",
                        "P: /devices/usb1/1-1\nE: SUBSYSTEM=usb\nA: busnum=1\\n\n")),
         "no device node /dev/bus/usb/001/005"},
        {"no_trace", pack(without("recording/ioctl")), "has no recording/ioctl"},
        {"hostile_description",
         pack(replacing("device.umockdev", "P: /devices/../../etc\nN: bus/usb/001/005\n")),
         "outside /sys/devices"},
    };
}

class RefusedArchive : public testing::TestWithParam<Refused> {};

// The reason is checked as well as the refusal; otherwise a case could pass because some other
// check turned its archive down.
TEST_P(RefusedArchive, GivesItsReason) {
    const auto result = read_support_archive(GetParam().bytes);
    EXPECT_FALSE(result.archive);
    EXPECT_NE(result.error.find(GetParam().error), std::string::npos) << result.error;
}

// Built before main() starts, since gtest needs the values when it registers the cases and not
// when a test runs. It may rely on kDescription, which is a constant that needs no code to run
// first.
const std::vector<Refused> kRefusedArchives = refused_archives();

INSTANTIATE_TEST_SUITE_P(Archives, RefusedArchive, testing::ValuesIn(kRefusedArchives), CaseName());

struct HostileDescription {
    const char* name;
    const char* text;
    const char* problem;  // nullptr: accepted
};

// "E: SUBSYSTEM=usb", which every device needs.
#define USB "E: SUBSYSTEM=usb\n"

// Paths are worked out from the device's folder. From /sys/devices/a, three steps up reach the
// root of the mocked tree, so "../../../x" is accepted and "../../../../x" is not. An S: name is
// taken whole, equals sign included. "Would be a folder as well" covers one path used both as a
// file or link and as a folder: a node bus/usb rules out bus/usb/001/002, and SUBSYSTEM makes a
// link named subsystem, which cannot hold x. Two devices clash when subsystem and last path part
// agree, as with p/1-1 and q/1-1.
const HostileDescription kDescriptions[] = {
    {"recorded_device", kDescription, nullptr},
    {"device_outside_sys", "P: /etc/x\n", "outside /sys/devices"},
    {"device_climbing", "P: /devices/a/../../../etc\n", "outside /sys/devices"},
    {"second_path_in_one_device", "P: /devices/a\nP: /devices/b\n", "a second P: line"},
    {"no_subsystem", "P: /devices/a\nA: x=1\n", "without its SUBSYSTEM"},
    {"subsystem_as_a_path", "P: /devices/a\nE: SUBSYSTEM=../../../../tmp/x\n", "no plain name"},
    {"node_name_outside_dev", "P: /devices/a\n" USB "E: DEVNAME=/etc/x\n", "DEVNAME outside"},
    {"device_number_as_a_path", "P: /devices/a\n" USB "A: dev=../../../tmp/x\n", "MAJOR:MINOR"},
    {"attribute_climbing", "P: /devices/a\n" USB "A: ../../../../tmp/x=1\n", "leaves its device"},
    {"absolute_attribute", "P: /devices/a\n" USB "H: /tmp/x=00\n", "leaves its device"},
    {"node_climbing", "P: /devices/a\n" USB "N: ../../etc/passwd\n", "leaves /dev"},
    {"node_link_climbing", "P: /devices/a\n" USB "S: ../../x\n", "leaves /dev"},
    {"node_link_with_equals", "P: /devices/a\n" USB "S: x=/../../../../tmp/y\n", "leaves /dev"},
    {"absolute_link", "P: /devices/a\n" USB "L: driver=/etc\n", "outside the mocked tree"},
    {"link_out_of_the_tree", "P: /devices/a\n" USB "L: driver=../../../../x\n",
     "outside the mocked tree"},
    {"link_to_the_root", "P: /devices/a\n" USB "L: driver=../../../x\n", nullptr},
    {"link_through_a_link", "P: /devices/a\n" USB "L: x=../../..\nL: y=x/..\n",
     "points through a link"},
    {"attribute_through_a_link", "P: /devices/a\n" USB "L: up=../../b\nA: up/x=1\n",
     "would be a folder as well"},
    {"device_through_a_link",
     "P: /devices/a\n" USB "L: z=../../..\n\nP: /devices/a/z/tmp\n" USB "A: file=1\n",
     "would be a folder as well"},
    {"attribute_in_the_subsystem_link", "P: /devices/a\n" USB "A: subsystem/x=1\n",
     "would be a folder as well"},
    {"device_twice", "P: /devices/a\n" USB "\nP: /devices/a\n" USB, "a second device a"},
    {"same_name_elsewhere", "P: /devices/p/1-1\n" USB "\nP: /devices/q/1-1\n" USB,
     "a second device 1-1 of usb"},
    {"node_inside_a_node",
     "P: /devices/a\n" USB "N: bus/usb\n\nP: /devices/b\n" USB "N: bus/usb/001/002\n",
     "would be a folder as well"},
    {"attribute_and_link_of_one_name", "P: /devices/a\n" USB "A: driver=x\nL: driver=../x\n",
     "made twice"},
    {"second_subsystem", "P: /devices/a\n" USB USB, "a second one"},
    {"record_before_device", "A: x=1\n", "before its device"},
    {"unknown_record", "P: /devices/a\nQ: x\n", "unknown record type"},
    {"not_a_record", "P: /devices/a\nhello\n", "not a umockdev record line"},
};

#undef USB

class DescriptionCheck : public testing::TestWithParam<HostileDescription> {};

// The result is empty for a description that is accepted and holds the reason otherwise. The
// accepted cases matter as much as the others: they show that the checks do not refuse real
// recordings or links that stay within the tree.
TEST_P(DescriptionCheck, KeepsUmockdevInsideItsTree) {
    const auto problem = description_problem(GetParam().text);
    if (GetParam().problem == nullptr) {
        EXPECT_FALSE(problem) << problem.value_or("");
    } else {
        // Must stop the test here, because the next line reads the text of the problem.
        ASSERT_TRUE(problem);
        EXPECT_NE(held(problem).find(GetParam().problem), std::string::npos) << held(problem);
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptions, DescriptionCheck, testing::ValuesIn(kDescriptions),
                         CaseName());

}  // namespace
