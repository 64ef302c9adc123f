// Ctrl-C and Ctrl-Break on Windows: the console handler runs on a thread of its own, sets
// a flag and signals a manual-reset event that every waiter sees.
#include "platform/windows/win32.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/system.hpp"

namespace tandrel::platform {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<HANDLE> interrupt_event{nullptr};

BOOL WINAPI on_console_event(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    interrupted.store(true);
    if (HANDLE event = interrupt_event.load()) ::SetEvent(event);
    return TRUE;  // handled: the process goes on and shuts down in order
}

void install_once() {
    interrupt_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, install_once);
}

bool interrupt_requested() {
    return interrupted.load();
}

bool wait_for_interrupt(double timeout_seconds) {
    auto deadline = monotonic_seconds() + timeout_seconds;
    while (!interrupted.load()) {
        double left = deadline - monotonic_seconds();
        if (left <= 0) break;
        auto wait_ms = static_cast<DWORD>(std::min(left, 1e6) * 1000.0) + 1;
        if (HANDLE event = interrupt_event.load()) {
            ::WaitForSingleObject(event, wait_ms);
        } else {
            ::Sleep(wait_ms);
        }
    }
    return interrupted.load();
}

}  // namespace tandrel::platform
