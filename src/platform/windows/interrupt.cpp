// Ctrl-C and Ctrl-Break on Windows: the console handler runs on a thread of its own, sets
// the flag and signals a manual-reset event that every waiter sees.
#include "platform/windows/win32.hpp"

#include "platform/interrupt_internal.hpp"

namespace tandrel::platform::detail {

namespace {

std::atomic<HANDLE> interrupt_event{nullptr};

BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    interrupted.store(true);
    if (HANDLE event = interrupt_event.load()) ::SetEvent(event);
    return TRUE;  // handled: the process goes on and shuts down in order
}

}  // namespace

void install_interrupt_source() {
    interrupt_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_interrupt_source(int timeout_ms) {
    if (HANDLE event = interrupt_event.load()) {
        ::WaitForSingleObject(event, static_cast<DWORD>(timeout_ms));
    } else {
        ::Sleep(static_cast<DWORD>(timeout_ms));
    }
}

}  // namespace tandrel::platform::detail
