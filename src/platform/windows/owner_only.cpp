#include "platform/windows/owner_only.hpp"

// clang-format off
#include <sddl.h>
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

OwnerOnlyDescriptor::~OwnerOnlyDescriptor() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

}  // namespace tandrel::platform::windows
