#include "platform/macos/frameworks.hpp"

#include <dlfcn.h>

namespace tandrel::platform::macos {
namespace {

// The opened libraries, in FRAMEWORK_NAMES order; a symbol is taken from the first that
// exports it (the window-server calls live in CoreGraphics or a library it re-exports, the
// layout calls in Carbon's sub-frameworks).
class Libraries {
  public:
    explicit Libraries(const Locator& locate) {
        for (std::string_view name : FRAMEWORK_NAMES) {
            for (const std::string& candidate : locate(name)) {
                if (void* handle = ::dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
                    handles_.push_back(handle);
                    break;
                }
            }
        }
    }

    template <class Slot>
    void fill(Slot& slot, const char* symbol) const {
        for (void* handle : handles_) {
            if (void* address = ::dlsym(handle, symbol)) {
                slot = reinterpret_cast<Slot>(address);
                return;
            }
        }
        slot = nullptr;
    }

  private:
    std::vector<void*> handles_;  // never closed: the table lives as long as the process
};

}  // namespace

bool Frameworks::has_event_posting() const {
    return CFRelease && CGEventCreate && CGEventGetLocation && CGEventCreateMouseEvent &&
           CGEventCreateScrollWheelEvent2 && CGEventCreateKeyboardEvent &&
           CGEventKeyboardSetUnicodeString && CGEventSetType && CGEventSetFlags &&
           CGEventSetIntegerValueField && CGEventPost;
}

bool Frameworks::has_displays() const {
    return CGGetActiveDisplayList && CGDisplayBounds;
}

bool Frameworks::has_keyboard_layout() const {
    return CFRelease && CFDataGetBytePtr && CFDataGetLength &&
           TISCopyCurrentKeyboardLayoutInputSource && TISGetInputSourceProperty &&
           kTISPropertyUnicodeKeyLayoutData && UCKeyTranslate && LMGetKbdType;
}

bool Frameworks::has_system_defined_events() const {
    return objc_getClass && sel_registerName && objc_msgSend && objc_autoreleasePoolPush &&
           objc_autoreleasePoolPop && CGEventPost;
}

bool Frameworks::has_accessibility_prompt() const {
    return AXIsProcessTrustedWithOptions && kAXTrustedCheckOptionPrompt && CFDictionaryCreate &&
           kCFTypeDictionaryKeyCallBacks && kCFTypeDictionaryValueCallBacks && kCFBooleanTrue &&
           CFRelease;
}

bool Frameworks::has_window_server() const {
    return (CGSMainConnectionID || CGSDefaultConnection) && CGSSetConnectionProperty &&
           CGShieldingWindowLevel && CFStringCreateWithCString && CFRelease && kCFBooleanTrue;
}

std::vector<std::string> system_locations(std::string_view name) {
    // The system's own copy comes first: a bare name is also looked up in the working folder
    // and user-writable places, where a planted library would inherit our Accessibility grant.
    const std::string leaf(name);
    if (leaf == "objc") return {"/usr/lib/libobjc.A.dylib", "libobjc.A.dylib"};
    return {"/System/Library/Frameworks/" + leaf + ".framework/" + leaf,
            leaf + ".framework/" + leaf, leaf};
}

Frameworks load_frameworks(const Locator& locate) {
    const Libraries libraries(locate);
    Frameworks table;
    libraries.fill(table.CFRelease, "CFRelease");
    libraries.fill(table.CFStringCreateWithCString, "CFStringCreateWithCString");
    libraries.fill(table.CFDataGetBytePtr, "CFDataGetBytePtr");
    libraries.fill(table.CFDataGetLength, "CFDataGetLength");
    libraries.fill(table.kCFBooleanTrue, "kCFBooleanTrue");
    libraries.fill(table.CFRunLoopRunInMode, "CFRunLoopRunInMode");
    libraries.fill(table.kCFRunLoopDefaultMode, "kCFRunLoopDefaultMode");
    libraries.fill(table.CFDictionaryCreate, "CFDictionaryCreate");
    libraries.fill(table.kCFTypeDictionaryKeyCallBacks, "kCFTypeDictionaryKeyCallBacks");
    libraries.fill(table.kCFTypeDictionaryValueCallBacks, "kCFTypeDictionaryValueCallBacks");

    libraries.fill(table.CGEventCreate, "CGEventCreate");
    libraries.fill(table.CGEventGetLocation, "CGEventGetLocation");
    libraries.fill(table.CGEventCreateMouseEvent, "CGEventCreateMouseEvent");
    libraries.fill(table.CGEventCreateScrollWheelEvent2, "CGEventCreateScrollWheelEvent2");
    libraries.fill(table.CGEventCreateKeyboardEvent, "CGEventCreateKeyboardEvent");
    libraries.fill(table.CGEventKeyboardSetUnicodeString, "CGEventKeyboardSetUnicodeString");
    libraries.fill(table.CGEventSetType, "CGEventSetType");
    libraries.fill(table.CGEventSetFlags, "CGEventSetFlags");
    libraries.fill(table.CGEventSetIntegerValueField, "CGEventSetIntegerValueField");
    libraries.fill(table.CGEventPost, "CGEventPost");

    libraries.fill(table.CGGetActiveDisplayList, "CGGetActiveDisplayList");
    libraries.fill(table.CGDisplayBounds, "CGDisplayBounds");

    libraries.fill(table.CGSMainConnectionID, "CGSMainConnectionID");
    libraries.fill(table.CGSDefaultConnection, "_CGSDefaultConnection");
    libraries.fill(table.CGSSetConnectionProperty, "CGSSetConnectionProperty");
    libraries.fill(table.CGShieldingWindowLevel, "CGShieldingWindowLevel");
    libraries.fill(table.CGMainDisplayID, "CGMainDisplayID");
    libraries.fill(table.CGDisplayHideCursor, "CGDisplayHideCursor");
    libraries.fill(table.CGDisplayShowCursor, "CGDisplayShowCursor");

    libraries.fill(table.TISCopyCurrentKeyboardLayoutInputSource,
                   "TISCopyCurrentKeyboardLayoutInputSource");
    libraries.fill(table.TISCopyCurrentASCIICapableKeyboardLayoutInputSource,
                   "TISCopyCurrentASCIICapableKeyboardLayoutInputSource");
    libraries.fill(table.TISGetInputSourceProperty, "TISGetInputSourceProperty");
    libraries.fill(table.kTISPropertyUnicodeKeyLayoutData, "kTISPropertyUnicodeKeyLayoutData");
    libraries.fill(table.UCKeyTranslate, "UCKeyTranslate");
    libraries.fill(table.LMGetKbdType, "LMGetKbdType");
    libraries.fill(table.IsSecureEventInputEnabled, "IsSecureEventInputEnabled");

    // Found through the frameworks, which all link the system library.
    libraries.fill(table.pthread_main_np, "pthread_main_np");
    libraries.fill(table.dispatch_async_f, "dispatch_async_f");
    libraries.fill(table.dispatch_main_queue, "_dispatch_main_q");

    libraries.fill(table.objc_getClass, "objc_getClass");
    libraries.fill(table.sel_registerName, "sel_registerName");
    libraries.fill(table.objc_msgSend, "objc_msgSend");
    libraries.fill(table.objc_autoreleasePoolPush, "objc_autoreleasePoolPush");
    libraries.fill(table.objc_autoreleasePoolPop, "objc_autoreleasePoolPop");

    libraries.fill(table.AXIsProcessTrusted, "AXIsProcessTrusted");
    libraries.fill(table.AXIsProcessTrustedWithOptions, "AXIsProcessTrustedWithOptions");
    libraries.fill(table.kAXTrustedCheckOptionPrompt, "kAXTrustedCheckOptionPrompt");
    return table;
}

const Frameworks& system_frameworks() {
    static const Frameworks table = load_frameworks(system_locations);
    return table;
}

}  // namespace tandrel::platform::macos
