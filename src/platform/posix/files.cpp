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

std::string read_all(int fd, const std::string& path) {
    std::string contents;
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) return contents;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_file_error(path);
        }
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string read_file(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_file_error(path);
    return read_all(fd.get(), path);
}

std::string read_private_file(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) throw_file_error(path);
    struct stat info {};
    if (::fstat(fd.get(), &info) < 0) throw_file_error(path);
    if (!S_ISREG(info.st_mode)) throw FileError("not a regular file: '" + path + "'");
    if (info.st_uid != ::geteuid()) throw FileError("owned by another user: '" + path + "'");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw FileError("writable by other users: '" + path + "'");
    }
    return read_all(fd.get(), path);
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

void write_new_file_synced(const std::string& path, const std::string& contents) {
    Descriptor fd(::open(path.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.get() < 0) throw_file_error(path);
    try {
        // The umask may have narrowed the mode so far that this user could not read it back.
        if (::fchmod(fd.get(), 0600) < 0) throw_file_error(path);
        write_all(fd.get(), contents, path);
        sync_to_storage(fd.get(), path);
        if (::close(fd.release()) < 0) throw_file_error(path);
    } catch (const FileError&) {
        ::unlink(path.c_str());
        throw;
    }
}

void rename_replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) throw_file_error(from + "' -> '" + to);
    sync_folder_of(to);
}

bool remove_file(const std::string& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

bool remove_directory(const std::string& path) noexcept {
    return ::rmdir(path.c_str()) == 0;
}

bool create_directories(const std::string& path) noexcept {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return true;
    const std::filesystem::path folder(path);
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !create_directories(folder.parent_path().string())) {
        return false;
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        // mkdir's mode passes through the umask, which can only narrow it.
        return true;
    }
    return errno == EEXIST && std::filesystem::is_directory(path, error);
}

AppendFile::AppendFile(const std::string& path) {
    const int fd =
        // Non-blocking: a FIFO put at the path must not hang the open (it is refused below).
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
               0600);
    if (fd < 0) throw FileError(std::system_category().message(errno) + ": '" + path + "'");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        throw FileError("not a file of this user alone: '" + path + "'");
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
}

AppendFile::~AppendFile() {
    ::close(static_cast<int>(handle_));
}

void AppendFile::truncate() {
    if (::ftruncate(static_cast<int>(handle_), 0) != 0) {
        throw FileError(std::system_category().message(errno));
    }
    size_ = 0;
}

void AppendFile::append(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileError(std::system_category().message(errno));
        data.remove_prefix(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
}

}  // namespace tandrel::platform
