#include "platform/log_file.hpp"

#include <utility>

namespace tandrel::platform {

LogFile::LogFile(std::string path, std::uint64_t bound)
    : path_(std::move(path)), bound_(bound), file_(std::make_unique<AppendFile>(path_)) {}

void LogFile::rotate() {
    file_.reset();  // closed first: Windows renames no open file
    bool kept = true;
    try {
        rename_replace(path_, previous_path());
    } catch (const FileError&) {
        // The previous file cannot be replaced (another user's, say): the log starts over in
        // its own file rather than growing without bound.
        kept = false;
    }
    file_ = std::make_unique<AppendFile>(path_);
    if (!kept) file_->truncate();
}

void LogFile::write(std::string_view line) noexcept {
    try {
        if (file_ && file_->size() > 0 && file_->size() + line.size() > bound_) rotate();
        if (!file_) file_ = std::make_unique<AppendFile>(path_);
        file_->append(line);
    } catch (...) {
        // Lost: there is nowhere else to say so.
    }
}

}  // namespace tandrel::platform
