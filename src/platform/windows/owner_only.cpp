#include "platform/windows/owner_only.hpp"

// clang-format off
#include <sddl.h>
#include <aclapi.h>
// clang-format on

#include <string>
#include <vector>

namespace tandrel::platform::windows {

OwnerOnlyDescriptor::OwnerOnlyDescriptor(std::wstring_view inheritance, std::wstring_view rights) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t* sid = nullptr;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        const std::wstring sddl = L"D:P(A;" + std::wstring(inheritance) + L";" +
                                  std::wstring(rights) + L";;;" + sid + L")";
        ::LocalFree(sid);
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &descriptor_, nullptr);
    }
    ::CloseHandle(token);
}

namespace {

// The running user's identity, in `buffer`; nullptr when it cannot be read.
PSID current_user(std::vector<unsigned char>& buffer) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

bool is_current_user(PSID owner, PSECURITY_DESCRIPTOR descriptor) {
    std::vector<unsigned char> buffer;
    const PSID user = current_user(buffer);
    const bool same = owner != nullptr && user != nullptr && ::EqualSid(owner, user);
    if (descriptor != nullptr) ::LocalFree(descriptor);
    return same;
}

}  // namespace

bool owned_by_current_user(HANDLE object, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    return is_current_user(owner, descriptor);
}

bool pipe_server_is_current_user(HANDLE pipe) {
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid)) return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    HANDLE token = nullptr;
    const bool opened = ::OpenProcessToken(process, TOKEN_QUERY, &token);
    ::CloseHandle(process);
    if (!opened) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read) return false;
    return is_current_user(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, nullptr);
}

bool file_owned_by_current_user(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    return is_current_user(owner, descriptor);
}

OwnerOnlyDescriptor::~OwnerOnlyDescriptor() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

}  // namespace tandrel::platform::windows
