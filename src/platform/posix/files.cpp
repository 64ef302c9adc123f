// Files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.hpp"

namespace tandrel::platform {

namespace {

[[noreturn]] void throw_file_error(const std::string& path, int code = errno) {
    throw FileError(std::system_category().message(code) + ": '" + path + "'");
}

// Closes the descriptor however the function that opened it ends.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

void write_all(int fd, const std::string& contents, const std::string& path) {
    const char* next = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_file_error(path);
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Forces the file's content to stable storage; on macOS fsync alone stops at the drive's cache.
void sync_to_storage(int fd, const std::string& path) {
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) return;
#endif
    if (::fsync(fd) < 0) throw_file_error(path);
}

// Makes a rename durable; a folder that cannot be synced is no failure of the rename.
void sync_folder_of(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string read_file(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_file_error(path);
    std::string contents;
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) return contents;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_file_error(path);
        }
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

void write_file_synced(const std::string& path, const std::string& contents, bool owner_only) {
    mode_t mode = owner_only ? 0600 : 0666;
    Descriptor fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode));
    if (fd.get() < 0) throw_file_error(path);
    // The mode of open() applies only to a new file, and the umask may have widened it.
    if (owner_only && ::fchmod(fd.get(), 0600) < 0) throw_file_error(path);
    write_all(fd.get(), contents, path);
    sync_to_storage(fd.get(), path);
    if (::close(fd.release()) < 0) throw_file_error(path);
}

void rename_replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) throw_file_error(from + "' -> '" + to);
    sync_folder_of(to);
}

bool remove_file(const std::string& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

bool create_directories(const std::string& path) noexcept {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

}  // namespace tandrel::platform
