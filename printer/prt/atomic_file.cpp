// SPDX-License-Identifier: LGPL-2.1-or-later
#include "atomic_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace prt {
namespace {

std::string reason_of(int error) {
    return std::strerror(error);
}

// The temporary file until it has been renamed into place: closed and removed on every other
// path.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string name) : name_(std::move(name)) {
        fd_ = g_mkstemp_full(name_.data(), O_WRONLY | O_CLOEXEC, 0600);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
        if (!renamed_ && fd_ != kNotCreated) {
            (void)::unlink(name_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool created() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Closes the descriptor; close can report a write that failed late (NFS, quotas).
    int close() {
        const int status = ::close(fd_);
        fd_ = kClosed;
        return status;
    }
    void renamed() { renamed_ = true; }

  private:
    static constexpr int kNotCreated = -1;
    static constexpr int kClosed = -2;
    std::string name_;
    int fd_ = kNotCreated;
    bool renamed_ = false;
};

std::optional<std::string> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return reason_of(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// A file system that cannot flush a directory (some network ones) leaves the rename in place
// all the same, so a failure here is not the write's.
void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        (void)::close(fd);
    }
}

}  // namespace

std::optional<std::string> replace_file(const std::string& path, std::string_view content) {
    g_autofree gchar* directory = g_path_get_dirname(path.c_str());
    g_autofree gchar* base = g_path_get_basename(path.c_str());
    struct stat info = {};
    if (::stat(directory, &info) != 0) {
        if (errno == ENOENT) {
            return std::string("the directory ") + directory + " does not exist";
        }
        return reason_of(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::string(directory) + " is not a directory";
    }
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return "it is a directory";
    }
    // Past a file size limit the kernel would end the process with SIGXFSZ; the write's EFBIG
    // is an error like a full disk instead.
    (void)std::signal(SIGXFSZ, SIG_IGN);

    TemporaryFile file(std::string(directory) + "/." + base + ".XXXXXX");
    if (!file.created()) {
        return reason_of(errno);
    }
    if (::fchmod(file.fd(), 0644) != 0) {
        return reason_of(errno);
    }
    if (std::optional<std::string> failed = write_all(file.fd(), content)) {
        return failed;
    }
    if (::fsync(file.fd()) != 0 || file.close() != 0) {
        return reason_of(errno);
    }
    if (::rename(file.name().c_str(), path.c_str()) != 0) {
        return reason_of(errno);
    }
    file.renamed();
    sync_directory(directory);
    return std::nullopt;
}

}  // namespace prt
