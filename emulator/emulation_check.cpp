// SPDX-License-Identifier: LGPL-2.1-or-later
#include "emulation_check.h"

#include <elf.h>
#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <fstream>

namespace qmr::emu {
namespace {

// Runs a series of checks on a command and its environment and returns the first reason against
// running it, or nothing. The testbed variables come first, then the file that would be executed,
// and last the dynamic loader's own list of objects. That order matters: the last check spawns the
// command with a variable that only a dynamic loader honours, so a statically linked program would
// really run if the file check had not refused it before.
constexpr const char* kPreloadName = "libumockdev-preload";
// Enough of an ELF file for its header and program headers.
constexpr std::size_t kElfStartBytes = std::size_t{64} * 1024;

// NULL-terminated pointers into `items`, for GLib.
std::vector<gchar*> c_strings(const std::vector<std::string>& items) {
    // The pointers borrow from `items`, which must outlive them and stay unmodified.
    std::vector<gchar*> pointers;
    pointers.reserve(items.size() + 1);
    for (const std::string& item : items) {
        pointers.push_back(const_cast<gchar*>(item.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string read_start(const std::string& path, std::size_t size) {
    std::ifstream file(path, std::ios::binary);
    std::string start(size, '\0');
    file.read(start.data(), static_cast<std::streamsize>(size));
    // Cut to what was read, so a file that cannot be opened gives an empty string, which the
    // callers treat as neither script nor ELF.
    start.resize(static_cast<std::size_t>(file.gcount()));
    return start;
}

// The interpreter of a "#!" script, or the path itself for anything else.
std::string executed_program(const std::string& path) {
    const std::string start = read_start(path, 256);
    if (start.rfind("#!", 0) != 0) {
        return path;
    }
    // For "#! /bin/sh -e", begin is 3 and end is 10, giving "/bin/sh". A line without an
    // interpreter gives an empty string, which program_refusal() refuses.
    const std::size_t begin = start.find_first_not_of(" \t", 2);
    const std::size_t end = start.find_first_of(" \t\n", begin);
    return begin == std::string::npos ? std::string() : start.substr(begin, end - begin);
}

template <typename Header, typename ProgramHeader>
bool has_interpreter(const std::string& image) {
    if (image.size() < sizeof(Header)) {
        return false;
    }
    Header header{};
    // Copied out because the string's buffer need not be aligned for the header type.
    std::memcpy(&header, image.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const std::size_t offset = header.e_phoff + i * header.e_phentsize;
        // A program header beyond the bytes read counts as no interpreter, so in doubt the program
        // is refused.
        if (offset + sizeof(ProgramHeader) > image.size()) {
            return false;
        }
        ProgramHeader program{};
        std::memcpy(&program, image.data() + offset, sizeof program);
        if (program.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

// Whether the ELF file at `path` is run by a dynamic loader (has PT_INTERP).
bool dynamically_linked(const std::string& path) {
    const std::string image = read_start(path, kElfStartBytes);
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        return false;
    }
    return image[EI_CLASS] == ELFCLASS64 ? has_interpreter<Elf64_Ehdr, Elf64_Phdr>(image)
                                         : has_interpreter<Elf32_Ehdr, Elf32_Phdr>(image);
}

std::optional<std::string> program_refusal(const std::string& program) {
    struct stat status = {};
    // stat() follows symbolic links, so the mode tested below is that of the file really executed.
    if (program.empty() || stat(program.c_str(), &status) != 0) {
        return "cannot examine its program '" + program + "'";
    }
    if ((status.st_mode & (S_ISUID | S_ISGID)) != 0) {
        return program +
               " is set-user-id or set-group-id, so the dynamic loader would ignore "
               "umockdev's preload";
    }
    if (!dynamically_linked(program)) {
        return program +
               " is not a dynamically linked program, so umockdev's preload cannot "
               "load in it";
    }
    return std::nullopt;
}

std::optional<std::string> testbed_refusal(gchar** environment) {
    // Looked up in the environment meant for the command, not in that of this process.
    const char* root = g_environ_getenv(environment, "UMOCKDEV_DIR");
    if (root == nullptr) {
        return std::string("UMOCKDEV_DIR is not set");
    }
    const std::string sys = std::string(root) + "/sys";
    if (!g_file_test(sys.c_str(), G_FILE_TEST_IS_DIR)) {
        return "the testbed's mocked bus " + sys + " is missing";
    }
    return std::nullopt;
}

// Asks the command's own dynamic loader what it would load, without running the command.
std::optional<std::string> preload_refusal(const std::vector<std::string>& argv,
                                           gchar** environment) {
    // Works on a copy, because g_environ_setenv() takes over the array and may free or reallocate
    // it, while the strings in `environment` belong to the caller.
    g_auto(GStrv) traced =
        g_environ_setenv(g_strdupv(environment), "LD_TRACE_LOADED_OBJECTS", "1", TRUE);
    std::vector<gchar*> c_argv = c_strings(argv);
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    g_autoptr(GError) error = nullptr;
    // The exit status is not requested; the verdict rests on the output alone.
    if (!g_spawn_sync(nullptr, c_argv.data(), traced, G_SPAWN_SEARCH_PATH_FROM_ENVP, nullptr,
                      nullptr, &out, &err, nullptr, &error)) {
        return std::string("cannot ask its dynamic loader: ") + error->message;
    }
    g_auto(GStrv) lines = g_strsplit(out, "\n", -1);
    for (gchar** line = lines; *line != nullptr; ++line) {
        // The loader also names a library it failed to find, so the name alone proves nothing and
        // "not found" lines are skipped.
        if (std::strstr(*line, kPreloadName) != nullptr &&
            std::strstr(*line, "not found") == nullptr) {
            return std::nullopt;
        }
    }
    const char* preload = g_environ_getenv(environment, "LD_PRELOAD");
    return std::string("umockdev's preload does not load in it (LD_PRELOAD=") +
           (preload != nullptr ? preload : "") + ")" +
           (err != nullptr && *err != '\0' ? std::string(": ") + g_strchomp(err) : "");
}

}  // namespace

std::optional<std::string> emulation_refusal(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment) {
    if (argv.empty()) {
        return std::string("no command given");
    }
    std::vector<gchar*> c_env = c_strings(environment);
    if (auto refusal = testbed_refusal(c_env.data())) {
        return refusal;
    }
    // A name with a slash is already a path, and only a bare name is searched for. The path is
    // duplicated so that both branches yield memory that g_autofree can release.
    g_autofree gchar* found = argv[0].find('/') != std::string::npos
                                  ? g_strdup(argv[0].c_str())
                                  : g_find_program_in_path(argv[0].c_str());
    if (found == nullptr) {
        return std::nullopt;  // nothing to run: starting it fails as usual
    }
    // For a script the kernel executes the interpreter, so its mode and linking are what count,
    // not those of the script.
    if (auto refusal = program_refusal(executed_program(found))) {
        return refusal;
    }
    return preload_refusal(argv, c_env.data());
}

}  // namespace qmr::emu
