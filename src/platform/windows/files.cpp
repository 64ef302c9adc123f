// Files on Windows; paths arrive as UTF-8 and go to the wide Win32 calls.
#include "platform/windows/win32.hpp"

#include <exception>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/windows/text.hpp"

namespace tandrel::platform {

namespace {

[[noreturn]] void throw_file_error(const std::string& path, DWORD code = ::GetLastError()) {
    throw FileError(windows::system_error_text(code) + ": '" + path + "'");
}

// Closes the handle however the function that opened it ends.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

void write_all(HANDLE file, const std::string& contents, const std::string& path) {
    const char* next = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, next, chunk, &written, nullptr)) throw_file_error(path);
        next += written;
        left -= written;
    }
}

}  // namespace

bool path_exists(const std::string& path) {
    return ::GetFileAttributesW(windows::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_file(const std::string& path) {
    FileHandle file(::CreateFileW(windows::to_wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_file_error(path);
    std::string contents;
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) throw_file_error(path);
        if (got == 0) return contents;
        contents.append(chunk, got);
    }
}

std::string read_private_file(const std::string& path) {
    return read_file(path);
}

void write_new_file_synced(const std::string& path, const std::string& contents) {
    const std::wstring wide = windows::to_wide(path);
    std::exception_ptr failure;
    {
        FileHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw_file_error(path);
        try {
            write_all(file.get(), contents, path);
            if (!::FlushFileBuffers(file.get())) throw_file_error(path);
            return;
        } catch (const FileError&) {
            failure = std::current_exception();
        }
    }
    ::DeleteFileW(wide.c_str());  // the file is closed by now
    std::rethrow_exception(failure);
}

// `owner_only` needs nothing here: files under the user's profile carry the user's own
// access list.
void write_file_synced(const std::string& path, const std::string& contents, bool owner_only) {
    (void)owner_only;
    FileHandle file(::CreateFileW(windows::to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_file_error(path);
    write_all(file.get(), contents, path);
    if (!::FlushFileBuffers(file.get())) throw_file_error(path);
}

void rename_replace(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(windows::to_wide(from).c_str(), windows::to_wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw_file_error(from + "' -> '" + to);
    }
}

bool remove_file(const std::string& path) noexcept {
    try {
        return ::DeleteFileW(windows::to_wide(path).c_str()) != 0;
    } catch (...) {
        return false;
    }
}

bool create_directories(const std::string& path) noexcept {
    try {
        std::filesystem::path folder(windows::to_wide(path));
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        return std::filesystem::is_directory(folder, error);
    } catch (...) {
        return false;
    }
}

}  // namespace tandrel::platform
