// Windows: a topmost information message box. MessageBoxW is looked up in user32 at run
// time, so a system without it costs a log line and nothing more.

#include "pairing_popup/dialogs.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::pairing_popup::detail {
namespace {

std::wstring widen(const std::string& text) {
    return platform::windows::to_wide(text);
}

std::string error_text(unsigned long error) {
    return platform::windows::system_error_text(error);
}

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
                         error_text(GetLastError()));
        return;
    }
    // The title is passed unchanged; the message's line feeds are its line breaks.
    if (message_box(nullptr, widen(message).c_str(), widen(title).c_str(), MESSAGE_BOX_STYLE) ==
        0) {
        env.logger->info("pairing popup (Windows) failed: ", error_text(GetLastError()));
    }
}

}  // namespace tandrel::pairing_popup::detail
