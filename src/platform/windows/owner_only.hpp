// A security descriptor that grants the running user alone an access right and inherits
// nothing from above: the Windows form of an owner-only mode (0600, 0700).
#pragma once

#include "platform/windows/win32.hpp"

// clang-format off
#include <accctrl.h>
// clang-format on

#include <string>
#include <string_view>
#include <vector>

namespace tandrel::platform::windows {

// The user a process runs as, as the bytes of its SID (empty when its token cannot be opened
// or read); 0 is this process.
std::vector<unsigned char> process_user_sid(DWORD process_id = 0);

// The running user's SID in its text form ("S-1-5-21-..."); empty when it cannot be read.
std::wstring current_user_sid_text();

class OwnerOnlyDescriptor {
  public:
    // `inheritance` and `rights` are the flags and rights of the one access entry in SDDL
    // form: L"OICI" passes it on to what a folder holds, L"FA" is full file access, L"GA" all
    // access to any object.
    OwnerOnlyDescriptor(std::wstring_view inheritance, std::wstring_view rights);
    ~OwnerOnlyDescriptor();
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

    // The descriptor, or nullptr when the running user's identity could not be read.
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Whether the owner of the open object `object` (a file, a pipe: `type` says which kind of
// object) is the running user; false when it cannot be read.
bool owned_by_current_user(HANDLE object, SE_OBJECT_TYPE type);
// The same for the file at `path`, which need not be opened (it may be held by someone else).
bool file_owned_by_current_user(const std::wstring& path);
// Whether the process serving the named pipe `pipe` (a client's handle) runs as the running
// user; false when it cannot be told.
bool pipe_server_is_current_user(HANDLE pipe);

}  // namespace tandrel::platform::windows
