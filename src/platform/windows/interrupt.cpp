// Ctrl-C and Ctrl-Break on Windows, WM_CLOSE, the end of the session, and (for
// on_session_activity) the session's disconnects and reconnects: the console handler
// runs on a thread of its own, sets the flag and signals a manual-reset event that every waiter
// sees.
//
// A polite `taskkill` (without /F) posts WM_CLOSE to every top-level window of the process; the
// hidden window below takes it as a stop request instead of letting the default handling
// destroy it while the program runs on.
//
// Logging off or shutting down takes the same path. A program without a console hears of it
// through WM_QUERYENDSESSION / WM_ENDSESSION sent to its top-level windows, so a hidden one
// listens on a thread of its own; a console program hears of it through the console handler
// (as when its console window is closed). Either way the system ends the process once the
// handler returns, so the handler waits until the program has stopped in order (it runs its
// exit handlers), at most STOP_WAIT_MS.
#include "platform/windows/interrupt.hpp"

// clang-format off
#include <wtsapi32.h>
// clang-format on

#include <cstdlib>
#include <thread>

#include "platform/interrupt_internal.hpp"

namespace tandrel::platform::detail {

namespace {

// The system allows about five seconds before it ends a process that holds up the session end.
constexpr DWORD STOP_WAIT_MS = 4500;

std::atomic<HANDLE> interrupt_event{nullptr};
std::atomic<HANDLE> stopped_event{nullptr};

void request_stop() {
    interrupted.store(true);
    if (HANDLE event = interrupt_event.load()) ::SetEvent(event);
}

void request_stop_and_wait() {
    request_stop();
    if (HANDLE stopped = stopped_event.load()) ::WaitForSingleObject(stopped, STOP_WAIT_MS);
}

void mark_stopped() {
    if (HANDLE stopped = stopped_event.load()) ::SetEvent(stopped);
}

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request_stop();
            return TRUE;  // handled: the process goes on and shuts down in order
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            request_stop_and_wait();
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        request_stop();
        return 0;
    }
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        if (wparam) request_stop_and_wait();
        return 0;
    }
    if (message == WM_WTSSESSION_CHANGE) {
        // Fast user switching: another user at the screen, or this one back.
        if (wparam == WTS_CONSOLE_DISCONNECT || wparam == WTS_REMOTE_DISCONNECT)
            windows::session_activity_changed(false);
        if (wparam == WTS_CONSOLE_CONNECT || wparam == WTS_REMOTE_CONNECT)
            windows::session_activity_changed(true);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// A hidden top-level window (message-only windows miss the session broadcasts) and its loop.
void watch_session_end() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = on_session_message;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TandrelSessionWatch";
    if (!::RegisterClassW(&window_class)) return;
    HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Tandrel", WS_OVERLAPPED, 0, 0,
                                    0, 0, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return;
    // This session's connects and disconnects (WM_WTSSESSION_CHANGE); without them the ports
    // stay held when another user takes the screen.
    ::WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace

void install_interrupt_source() {
    interrupt_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    stopped_event.store(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atexit(mark_stopped);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    std::thread(watch_session_end).detach();
}

void wait_for_interrupt_source(int timeout_ms) {
    if (HANDLE event = interrupt_event.load()) {
        ::WaitForSingleObject(event, static_cast<DWORD>(timeout_ms));
    } else {
        ::Sleep(static_cast<DWORD>(timeout_ms));
    }
}

}  // namespace tandrel::platform::detail

namespace tandrel::platform::windows {

HANDLE interrupt_event() {
    return detail::interrupt_event.load();
}

}  // namespace tandrel::platform::windows
