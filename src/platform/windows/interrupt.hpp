// The Windows side of the process-wide stop request, for loops that wait on window messages.
#pragma once

#include "platform/windows/win32.hpp"

namespace tandrel::platform::windows {

// A manual-reset event that is set, and stays set, once a stop is requested (Ctrl-C or a
// closed console, WM_CLOSE to the program's hidden window, the end of the session). nullptr
// until install_interrupt_handler() has run.
HANDLE interrupt_event();

// Called by the hidden session window with what WM_WTSSESSION_CHANGE said: false when this
// session was disconnected from the screen, true when it was connected again.
void session_activity_changed(bool active);

}  // namespace tandrel::platform::windows
