// Files on Windows; paths arrive as UTF-8 and go to the wide Win32 calls.
#include "platform/windows/win32.hpp"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <exception>
#include <filesystem>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows/owner_only.hpp"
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

// A security descriptor that grants the current user full control and nobody else anything,
// inheriting nothing from the folder above (the Windows form of mode 0600 or 0700). Folders
// pass it on to what is created inside them.
class OwnerOnly {
  public:
    explicit OwnerOnly(bool folder) : descriptor_(folder ? L"OICI" : L"", L"FA") {}

    // Attributes that apply the descriptor; throws FileError when it could not be made.
    SECURITY_ATTRIBUTES* attributes(const std::string& path) {
        if (descriptor_.get() == nullptr) {
            throw FileError("cannot build an owner-only access list: '" + path + "'");
        }
        attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
        return &attributes_;
    }

    // Replaces the access list of an open file (opened with WRITE_DAC); throws FileError.
    void apply(HANDLE file, const std::string& path) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        if (descriptor_.get() == nullptr ||
            !::GetSecurityDescriptorDacl(descriptor_.get(), &present, &dacl, &defaulted)) {
            throw FileError("cannot build an owner-only access list: '" + path + "'");
        }
        const DWORD error = ::SetSecurityInfo(
            file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
            nullptr, nullptr, dacl, nullptr);
        if (error != ERROR_SUCCESS) throw_file_error(path, error);
    }

  private:
    windows::OwnerOnlyDescriptor descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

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
        OwnerOnly security(false);
        FileHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE | WRITE_DAC, 0,
                                      security.attributes(path), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file.valid()) throw_file_error(path);
        security.apply(file.get(), path);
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

// With `owner_only` the file gets an access list for the current user alone: from the moment
// it is created, and replacing the list of a file that was there already.
void write_file_synced(const std::string& path, const std::string& contents, bool owner_only) {
    OwnerOnly security(false);
    FileHandle file(::CreateFileW(windows::to_wide(path).c_str(),
                                  GENERIC_WRITE | (owner_only ? WRITE_DAC : 0), 0,
                                  owner_only ? security.attributes(path) : nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_file_error(path);
    if (owner_only) security.apply(file.get(), path);
    write_all(file.get(), contents, path);
    if (!::FlushFileBuffers(file.get())) throw_file_error(path);
}

// A virus scanner, the search indexer or a backup tool may hold a file for a moment without
// letting others delete it. Renaming then fails: with a sharing violation when the new file is
// held, with "access denied" when the file it replaces is. Those are retried for this long;
// every other failure is final at once.
constexpr ULONGLONG sharing_retry_ms = 2000;
constexpr DWORD sharing_retry_pause_ms = 50;

// Whether a rename failed with `code` because another program holds one of the files open.
bool held_open_elsewhere(DWORD code, const std::wstring& to) {
    if (code == ERROR_SHARING_VIOLATION) return true;
    if (code != ERROR_ACCESS_DENIED) return false;
    // Denied for good (an access list), or held: only a holder makes asking to delete it a
    // sharing violation.
    HANDLE probe =
        ::CreateFileW(to.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        ::CloseHandle(probe);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

void rename_replace(const std::string& from, const std::string& to) {
    const std::wstring wide_from = windows::to_wide(from);
    const std::wstring wide_to = windows::to_wide(to);
    const ULONGLONG give_up_at = ::GetTickCount64() + sharing_retry_ms;
    while (!::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (!held_open_elsewhere(code, wide_to) || ::GetTickCount64() >= give_up_at) {
            throw_file_error(from + "' -> '" + to, code);
        }
        ::Sleep(sharing_retry_pause_ms);
    }
}

bool remove_file(const std::string& path) noexcept {
    try {
        return ::DeleteFileW(windows::to_wide(path).c_str()) != 0;
    } catch (...) {
        return false;
    }
}

bool remove_directory(const std::string& path) noexcept {
    try {
        return ::RemoveDirectoryW(windows::to_wide(path).c_str()) != 0;
    } catch (...) {
        return false;
    }
}

// The folders created here are owner-only, like the files the state store writes into them.
bool create_directories(const std::string& path) noexcept {
    try {
        std::filesystem::path folder(windows::to_wide(path));
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return true;
        // The missing folders, outermost first.
        std::vector<std::filesystem::path> missing;
        for (auto step = folder; !step.empty() && !std::filesystem::exists(step, error);
             step = step.parent_path()) {
            missing.insert(missing.begin(), step);
            if (step == step.parent_path()) break;
        }
        OwnerOnly security(true);
        for (const auto& step : missing) {
            if (!::CreateDirectoryW(step.c_str(), security.attributes(path)) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return false;
            }
        }
        return std::filesystem::is_directory(folder, error);
    } catch (...) {
        return false;
    }
}

AppendFile::AppendFile(const std::string& path) {
    OwnerOnly security(false);
    // Write access as write_file_synced asks for it (wine refuses a handle opened for
    // appending alone); every write goes to the end, since one owner writes.
    HANDLE file = ::CreateFileW(
        windows::to_wide(path).c_str(), GENERIC_WRITE | WRITE_DAC | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ, security.attributes(path), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw_file_error(path);
    try {
        security.apply(file, path);
    } catch (const FileError&) {
        ::CloseHandle(file);
        throw;
    }
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file, &size);
    ::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_END);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

AppendFile::~AppendFile() {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::truncate() {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        throw FileError(windows::system_error_text(::GetLastError()));
    }
    size_ = 0;
}

void AppendFile::append(std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk =
            data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &written,
                         nullptr) ||
            written == 0) {
            throw FileError(windows::system_error_text(::GetLastError()));
        }
        data.remove_prefix(written);
        size_ += written;
    }
}

}  // namespace tandrel::platform
