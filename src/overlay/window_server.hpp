// The overlay helper's window-server calls, made through the run-time table of Apple
// frameworks: the background cursor hide, the shielding window level and the system cursor's
// hide and show. Main thread only.
#pragma once

#include <ostream>

#include "platform/macos/frameworks.hpp"

namespace tandrel::overlay {

// The window level used when CGShieldingWindowLevel is missing.
inline constexpr long FALLBACK_WINDOW_LEVEL = 1000;

// Asks the window server to honour this process's cursor hide although it is never the
// foreground application: the private connection property "SetsCursorInBackground", set to
// true on the process's own connection. Returns silently when the private calls are missing;
// writes "cursor_overlay: bg-cursor hide unavailable: <error>" to `err` when the
// CoreFoundation calls it needs are missing.
void enable_background_cursor_hide(const platform::macos::Frameworks& frameworks,
                                   std::ostream& err);

// The display shield's level, or FALLBACK_WINDOW_LEVEL.
long overlay_window_level(const platform::macos::Frameworks& frameworks);

// Hides the system cursor on the main display once more; false when the calls are missing.
bool hide_system_cursor(const platform::macos::Frameworks& frameworks);
// Undoes one hide; nothing when the calls are missing.
void show_system_cursor(const platform::macos::Frameworks& frameworks);

}  // namespace tandrel::overlay
