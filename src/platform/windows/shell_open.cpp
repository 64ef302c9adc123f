// Opening a name the way the shell's "start" does: ShellExecuteExW with the "open" verb. No
// command processor reads the name, the program gets a console of its own when it needs one
// (so nothing it prints reaches ours), and the system shows no dialog of its own on failure.
#include "platform/windows/win32.hpp"

// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include "platform/process.hpp"
#include "platform/windows/text.hpp"

namespace tandrel::platform {

void shell_open(const std::string& name) {
    if (name.find('\0') != std::string::npos) throw SpawnFailed("the name holds a NUL character");
    const std::wstring file = windows::to_wide(name);
    // The shell may use COM on this thread; it asks for a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);
    const DWORD error = opened ? ERROR_SUCCESS : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (opened) return;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            throw ProgramNotFound(name);
        default:
            throw SpawnFailed(windows::system_error_text(error));
    }
}

}  // namespace tandrel::platform
