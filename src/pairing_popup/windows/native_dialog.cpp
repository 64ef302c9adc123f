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

// While it lives, cancelling `close` ends the message box of the calling thread: a WM_QUIT
// posted to the thread ends the box's modal loop. The thread's message queue is made first, so
// a cancellation that comes before the box exists waits in the queue and ends it at once.
class CloseOnCancel {
  public:
    explicit CloseOnCancel(std::shared_ptr<platform::Cancellation> close)
        : close_(std::move(close)) {
        if (!close_) return;
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        const DWORD thread = GetCurrentThreadId();
        close_->on_cancel([thread] { PostThreadMessageW(thread, WM_QUIT, 0, 0); });
    }
    ~CloseOnCancel() {
        if (!close_) return;
        close_->on_cancel(nullptr);
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    CloseOnCancel(const CloseOnCancel&) = delete;
    CloseOnCancel& operator=(const CloseOnCancel&) = delete;

  private:
    std::shared_ptr<platform::Cancellation> close_;
};

}  // namespace

bool display_usable() {
    return true;
}

void show_native(const std::string&, const std::string& message, const std::string& title,
                 const DialogEnv& env) {
    MessageBoxFn message_box = load_message_box();
    if (!message_box) {
        env.logger->info("pairing popup (Windows) failed: MessageBoxW cannot be loaded: ",
                         system_error_text(GetLastError()));
        return;
    }
    CloseOnCancel closing(env.close);
    // The title is passed unchanged; the message's line feeds are its line breaks.
    if (message_box(nullptr, to_wide(message).c_str(), to_wide(title).c_str(), MESSAGE_BOX_STYLE) ==
            0 &&
        !(env.close && env.close->cancelled())) {
        env.logger->info("pairing popup (Windows) failed: ", system_error_text(GetLastError()));
    }
}

}  // namespace tandrel::pairing_popup::detail
