/*
 * Wraps the macOS window server calls behind function pointers that may be null. Each function
 * checks the pointers it needs before calling and otherwise falls back, returns false or does
 * nothing, so a missing symbol does not crash the helper.
 */
#include "overlay/window_server.hpp"

namespace tandrel::overlay {

void enable_background_cursor_hide(const platform::macos::Frameworks& frameworks,
                                   std::ostream& err) {
    const auto connection = frameworks.CGSMainConnectionID ? frameworks.CGSMainConnectionID
                                                           : frameworks.CGSDefaultConnection;
    // Without these symbols the function returns silently; the later failures each write a line to
    // err.
    if (!connection || !frameworks.CGSSetConnectionProperty) return;
    if (!frameworks.CFStringCreateWithCString || !frameworks.CFRelease ||
        !frameworks.kCFBooleanTrue) {
        err << "cursor_overlay: bg-cursor hide unavailable: CoreFoundation is missing "
               "CFStringCreateWithCString, CFRelease or kCFBooleanTrue\n"
            << std::flush;
        return;
    }
    // The created string is owned here and must be released after the property is set.
    const platform::macos::CFStringRef key = frameworks.CFStringCreateWithCString(
        nullptr, "SetsCursorInBackground", platform::macos::CF_STRING_ENCODING_UTF8);
    if (!key) {
        err << "cursor_overlay: bg-cursor hide unavailable: CFStringCreateWithCString failed\n"
            << std::flush;
        return;
    }
    const platform::macos::CGSConnectionID id = connection();
    // The same id is passed twice because the connection sets the property on itself.
    // kCFBooleanTrue points to the constant, hence the dereference.
    frameworks.CGSSetConnectionProperty(id, id, key, *frameworks.kCFBooleanTrue);
    frameworks.CFRelease(key);
}

long overlay_window_level(const platform::macos::Frameworks& frameworks) {
    if (!frameworks.CGShieldingWindowLevel) return FALLBACK_WINDOW_LEVEL;
    return frameworks.CGShieldingWindowLevel();
}

// True means only that the call was made; its own result is ignored. The system counts hides, so
// each needs one matching show.
bool hide_system_cursor(const platform::macos::Frameworks& frameworks) {
    if (!frameworks.CGMainDisplayID || !frameworks.CGDisplayHideCursor) return false;
    frameworks.CGDisplayHideCursor(frameworks.CGMainDisplayID());
    return true;
}

void show_system_cursor(const platform::macos::Frameworks& frameworks) {
    if (!frameworks.CGMainDisplayID || !frameworks.CGDisplayShowCursor) return;
    frameworks.CGDisplayShowCursor(frameworks.CGMainDisplayID());
}

}  // namespace tandrel::overlay
