// Windows: a topmost information message box. MessageBoxW is looked up in user32 at run
// time, so a system without it costs a log line and nothing more.

#include "pairing_popup/dialogs.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::pairing_popup::detail {
namespace {

using platform::windows::system_error_text;
using platform::windows::to_wide;

// MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST
constexpr UINT MESSAGE_BOX_STYLE = 0x50040;

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

MessageBoxFn load_message_box() {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) return nullptr;
    FARPROC proc = GetProcAddress(user32, "MessageBoxW");
    // Through the generic function pointer type, as the conversion of GetProcAddress's result
    // requires.
    return reinterpret_cast<MessageBoxFn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

void show_native(const std::string&, const std::string& message, const std::string& title,
                 const DialogEnv& env) {
    MessageBoxFn message_box = load_message_box();
    if (!message_box) {
        env.logger->info("pairing popup (Windows) failed: MessageBoxW cannot be loaded: ",
                         system_error_text(GetLastError()));
        return;
    }
    // The title is passed unchanged; the message's line feeds are its line breaks.
    if (message_box(nullptr, to_wide(message).c_str(), to_wide(title).c_str(), MESSAGE_BOX_STYLE) ==
        0) {
        env.logger->info("pairing popup (Windows) failed: ", system_error_text(GetLastError()));
    }
}

}  // namespace tandrel::pairing_popup::detail
