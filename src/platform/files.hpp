// Files as the state store needs them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tandrel::platform {

// A file-system failure; what() is the system's error text with the path.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

bool path_exists(const std::string& path);

// Reads the whole file as bytes. Throws FileError.
std::string read_file(const std::string& path);

// Creates or truncates `path` (when `owner_only`: mode 0600 from the moment it exists on POSIX,
// an access list for the current user alone on Windows), writes `contents`, flushes and forces them
// to stable storage. Throws FileError.
void write_file_synced(const std::string& path, const std::string& contents, bool owner_only);

// Renames `from` over `to` in one atomic step, replacing `to`. Throws FileError.
void rename_replace(const std::string& from, const std::string& to);

// Removes a file; returns false when that failed (a missing file included).
bool remove_file(const std::string& path) noexcept;

// Creates a folder with its missing parents; true when it exists afterwards. On Windows the
// folders it creates get an access list for the current user alone.
bool create_directories(const std::string& path) noexcept;

}  // namespace tandrel::platform
