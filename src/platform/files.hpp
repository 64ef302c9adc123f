// Files as the state store needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tandrel::platform {

// A file-system failure; what() is the system's error text with the path.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

bool path_exists(const std::string& path);

// Reads the whole file as bytes. Throws FileError.
std::string read_file(const std::string& path);

// Reads a file that only this user controls: a link at `path` is not followed and a FIFO or
// device is never waited on. Throws FileError when `path` is not a regular file, belongs to
// another user, or may be written by other users (POSIX; Windows reads it as read_file does).
std::string read_private_file(const std::string& path);

// Creates `path` as a new owner-only file (0600 on POSIX, an access list for the current user alone
// on Windows) and fails when anything of that name exists, a link included; never waits on a FIFO.
// Writes `contents`, flushes and forces them to stable storage. Throws FileError; a file it created
// is removed again on failure.
void write_new_file_synced(const std::string& path, const std::string& contents);

// Replaces `path` atomically with an owner-only file holding `contents`: written to a new file
// beside it under an unpredictable name ("<path>.tmp-" and 16 random hexadecimal digits,
// created with write_new_file_synced), then renamed over it. Throws FileError; the temporary
// file is removed again on failure.
void replace_private_file(const std::string& path, const std::string& contents);

// Creates or truncates `path` (when `owner_only`: mode 0600 from the moment it exists on POSIX,
// an access list for the current user alone on Windows), writes `contents`, flushes and forces them
// to stable storage. Throws FileError.
void write_file_synced(const std::string& path, const std::string& contents, bool owner_only);

// Renames `from` over `to` in one atomic step, replacing `to`. Throws FileError. On Windows
// another program holding either file open for a moment (a virus scanner) is waited out for up
// to two seconds before it counts.
void rename_replace(const std::string& from, const std::string& to);

// Removes a file; returns false when that failed (a missing file included).
bool remove_file(const std::string& path) noexcept;

// Removes an empty folder; returns false when that failed (a folder with something in it
// included).
bool remove_directory(const std::string& path) noexcept;

// Creates a folder with its missing parents, each new one owner-only (0700 on POSIX whatever
// the umask, an access list for the current user alone on Windows); true when it exists
// afterwards.
bool create_directories(const std::string& path) noexcept;

// A file this process appends to that only this user may read: created owner-only (0600, an
// access list for the current user alone on Windows), and one that was there is made so as
// well. A link at `path` is not followed (POSIX). One owner uses it at a time.
class AppendFile {
  public:
    // Opens or creates `path`. Throws FileError.
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Appends all of `data`. Throws FileError.
    void append(std::string_view data);
    // Empties the file; what comes next is appended from its start. Throws FileError.
    void truncate();
    // The file's size in bytes.
    std::uint64_t size() const { return size_; }

  private:
    std::intptr_t handle_;
    std::uint64_t size_ = 0;
};

}  // namespace tandrel::platform
