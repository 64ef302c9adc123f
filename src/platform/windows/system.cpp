// Process and machine facts on Windows.
#include "platform/windows/win32.hpp"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/system.hpp"
#include "platform/windows/text.hpp"

namespace tandrel::platform {

namespace {

// SetThreadDescription exists from Windows 10 1607 on; look it up so older systems still run.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction find_set_thread_description() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    FARPROC found = ::GetProcAddress(kernel, "SetThreadDescription");
    // Through void(*)(): the one function type every other converts from without a warning.
    return reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

const char* platform_identifier() {
    return "win32";
}

std::string host_name() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) || size == 0) {
        return "localhost";
    }
    return windows::to_utf8(std::wstring_view(name, size));
}

std::string executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "executable path");
        }
        if (length < size) return windows::to_utf8(std::wstring_view(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string executable_dir() {
    std::string path = executable_path();
    std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(0, separator);
}

std::string home_dir() {
    if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) return *profile;
    auto drive = get_env("HOMEDRIVE");
    auto path = get_env("HOMEPATH");
    if (drive && path && !path->empty()) return *drive + *path;
    throw std::runtime_error("Could not determine home directory.");
}

std::optional<std::string> get_env(const char* name) {
    std::wstring wide_name = windows::to_wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < size) return windows::to_utf8(std::wstring_view(buffer.data(), length));
        buffer.resize(length);  // `length` is the room needed, terminating zero included
    }
}

void set_current_thread_name(const std::string& name) {
    static const SetThreadDescriptionFunction set_description = find_set_thread_description();
    if (set_description != nullptr) {
        set_description(::GetCurrentThread(), windows::to_wide(name).c_str());
    }
}

}  // namespace tandrel::platform
