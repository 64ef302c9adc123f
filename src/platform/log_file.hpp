// The program's log in a file of its own, for a start without a terminal (from a menu, at
// login): owner-only, at most a bound in size, with one previous file kept beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace tandrel::platform {

class LogFile {
  public:
    static constexpr std::uint64_t DEFAULT_BOUND = 1024 * 1024;

    // Opens or creates `path` (owner-only). Throws FileError.
    explicit LogFile(std::string path, std::uint64_t bound = DEFAULT_BOUND);

    // Appends one line. When it would take the file past the bound, the file first becomes
    // the previous one ("<path>.1", replacing the one before) and a new file is begun; when the
    // previous one cannot be replaced, the file is emptied and begun again instead. A line
    // that cannot be written is lost: the log never stops the program.
    void write(std::string_view line) noexcept;

    const std::string& path() const { return path_; }
    std::string previous_path() const { return path_ + ".1"; }

  private:
    void rotate();

    std::string path_;
    std::uint64_t bound_;
    std::unique_ptr<AppendFile> file_;
};

// Where standard error goes: a terminal (a console on Windows); somewhere else (a file, a pipe,
// the null device); or nowhere (closed, or a Windows program started without a console).
enum class StandardError { terminal, redirected, none };
StandardError standard_error_kind();

}  // namespace tandrel::platform
