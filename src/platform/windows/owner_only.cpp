#include "platform/windows/owner_only.hpp"

// clang-format off
#include <sddl.h>
#include <aclapi.h>
// clang-format on

#include <string>
#include <vector>

namespace tandrel::platform::windows {

std::vector<unsigned char> process_user_sid(DWORD process_id) {
    HANDLE process = process_id == 0
                         ? ::GetCurrentProcess()
                         : ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) return {};
    HANDLE token = nullptr;
    const bool opened = ::OpenProcessToken(process, TOKEN_QUERY, &token);
    if (process_id != 0) ::CloseHandle(process);
    if (!opened) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        if (::IsValidSid(user)) {
            const auto* bytes = static_cast<const unsigned char*>(user);
            sid.assign(bytes, bytes + ::GetLengthSid(user));
        }
    }
    ::CloseHandle(token);
    return sid;
}

std::wstring current_user_sid_text() {
    std::vector<unsigned char> sid = process_user_sid();
    wchar_t* text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidW(sid.data(), &text)) return {};
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

OwnerOnlyDescriptor::OwnerOnlyDescriptor(std::wstring_view inheritance, std::wstring_view rights) {
    const std::wstring sid = current_user_sid_text();
    if (sid.empty()) return;
    const std::wstring sddl =
        L"D:P(A;" + std::wstring(inheritance) + L";" + std::wstring(rights) + L";;;" + sid + L")";
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
}

namespace {

bool is_current_user(PSID owner, PSECURITY_DESCRIPTOR descriptor) {
    std::vector<unsigned char> user = process_user_sid();
    const bool same = owner != nullptr && !user.empty() && ::EqualSid(owner, user.data());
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
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server)) return false;
    const std::vector<unsigned char> theirs = process_user_sid(server);
    const std::vector<unsigned char> ours = process_user_sid();
    return !ours.empty() && theirs == ours;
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
