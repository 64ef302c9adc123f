// The Apple frameworks this program calls, loaded at run time into one table of entry points.
//
// Every call into CoreGraphics, CoreFoundation, the keyboard-layout services, the Objective-C
// runtime and ApplicationServices goes through this table, so that:
// - a missing framework or symbol is an empty entry that its user reports as "unavailable",
//   never a failed launch or a crash;
// - a stand-in library that exports the same C symbols can replace every framework at once,
//   which is how the code that uses the table runs on machines without macOS.
//
// The loader itself is plain dlopen/dlsym and builds on every POSIX system. The types below
// are declared here from Apple's documentation: only what the callers need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::platform::macos {

// Core Foundation.
using CFTypeRef = const void*;
using CFStringRef = const struct OpaqueCFString*;
using CFDataRef = const struct OpaqueCFData*;
using CFBooleanRef = const struct OpaqueCFBoolean*;
using CFDictionaryRef = const struct OpaqueCFDictionary*;
using CFAllocatorRef = const struct OpaqueCFAllocator*;
using CFStringEncoding = std::uint32_t;
using CFIndex = long;
inline constexpr CFStringEncoding CF_STRING_ENCODING_UTF8 = 0x08000100;

// Core Graphics.
struct CGPoint {
    double x;
    double y;
};
struct CGSize {
    double width;
    double height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
using CGEventRef = struct OpaqueCGEvent*;
using CGEventSourceRef = struct OpaqueCGEventSource*;
using CGEventType = std::uint32_t;
using CGEventField = std::uint32_t;
using CGEventFlags = std::uint64_t;
using CGEventTapLocation = std::uint32_t;
using CGMouseButton = std::uint32_t;
using CGScrollEventUnit = std::uint32_t;
using CGKeyCode = std::uint16_t;
using CGDirectDisplayID = std::uint32_t;
using CGError = std::int32_t;
using CGWindowLevel = std::int32_t;
using CGSConnectionID = std::int32_t;
using UniChar = std::uint16_t;
using UniCharCount = unsigned long;

// The keyboard-layout services (Text Input Sources and Unicode Utilities).
using TISInputSourceRef = struct OpaqueTISInputSource*;
using OSStatus = std::int32_t;

// Grand Central Dispatch: the main queue, and a function run on it.
using DispatchQueue = struct OpaqueDispatchQueue*;
using DispatchFunction = void (*)(void*);

// The Objective-C runtime.
using ObjcId = struct OpaqueObjcObject*;
using ObjcClass = struct OpaqueObjcClass*;
using ObjcSel = struct OpaqueObjcSelector*;

// One entry per symbol; an entry is null when no loaded framework exports it.
struct Frameworks {
    // CoreFoundation
    void (*CFRelease)(CFTypeRef) = nullptr;
    CFStringRef (*CFStringCreateWithCString)(CFAllocatorRef, const char*,
                                             CFStringEncoding) = nullptr;
    const std::uint8_t* (*CFDataGetBytePtr)(CFDataRef) = nullptr;
    CFIndex (*CFDataGetLength)(CFDataRef) = nullptr;
    const CFBooleanRef* kCFBooleanTrue = nullptr;  // a data symbol: the address of the constant
    std::int32_t (*CFRunLoopRunInMode)(CFStringRef, double, unsigned char) = nullptr;
    const CFStringRef* kCFRunLoopDefaultMode = nullptr;  // a data symbol
    CFDictionaryRef (*CFDictionaryCreate)(CFAllocatorRef, const void**, const void**, CFIndex,
                                          const void*, const void*) = nullptr;
    // Data symbols: the callback structures of dictionaries holding Core Foundation objects.
    const void* kCFTypeDictionaryKeyCallBacks = nullptr;
    const void* kCFTypeDictionaryValueCallBacks = nullptr;

    // CoreGraphics: events
    CGEventRef (*CGEventCreate)(CGEventSourceRef) = nullptr;
    CGPoint (*CGEventGetLocation)(CGEventRef) = nullptr;
    CGEventRef (*CGEventCreateMouseEvent)(CGEventSourceRef, CGEventType, CGPoint,
                                          CGMouseButton) = nullptr;
    CGEventRef (*CGEventCreateScrollWheelEvent2)(CGEventSourceRef, CGScrollEventUnit, std::uint32_t,
                                                 std::int32_t, std::int32_t,
                                                 std::int32_t) = nullptr;
    CGEventRef (*CGEventCreateKeyboardEvent)(CGEventSourceRef, CGKeyCode, bool) = nullptr;
    void (*CGEventKeyboardSetUnicodeString)(CGEventRef, UniCharCount, const UniChar*) = nullptr;
    void (*CGEventSetType)(CGEventRef, CGEventType) = nullptr;
    void (*CGEventSetFlags)(CGEventRef, CGEventFlags) = nullptr;
    void (*CGEventSetIntegerValueField)(CGEventRef, CGEventField, std::int64_t) = nullptr;
    void (*CGEventPost)(CGEventTapLocation, CGEventRef) = nullptr;

    // CoreGraphics: displays
    CGError (*CGGetActiveDisplayList)(std::uint32_t, CGDirectDisplayID*, std::uint32_t*) = nullptr;
    CGRect (*CGDisplayBounds)(CGDirectDisplayID) = nullptr;

    // CoreGraphics: the window server (private calls; either connection getter may be missing)
    CGSConnectionID (*CGSMainConnectionID)() = nullptr;
    CGSConnectionID (*CGSDefaultConnection)() = nullptr;  // exported as _CGSDefaultConnection
    CGError (*CGSSetConnectionProperty)(CGSConnectionID, CGSConnectionID, CFStringRef,
                                        CFTypeRef) = nullptr;
    CGWindowLevel (*CGShieldingWindowLevel)() = nullptr;

    // CoreGraphics: the system cursor on the main display (each hide holds until its show)
    CGDirectDisplayID (*CGMainDisplayID)() = nullptr;
    CGError (*CGDisplayHideCursor)(CGDirectDisplayID) = nullptr;
    CGError (*CGDisplayShowCursor)(CGDirectDisplayID) = nullptr;

    // Keyboard layouts (Carbon: HIToolbox and CoreServices)
    TISInputSourceRef (*TISCopyCurrentKeyboardLayoutInputSource)() = nullptr;
    // The layout that Command shortcuts go by when the current one has no Latin letters.
    TISInputSourceRef (*TISCopyCurrentASCIICapableKeyboardLayoutInputSource)() = nullptr;
    void* (*TISGetInputSourceProperty)(TISInputSourceRef, CFStringRef) = nullptr;
    const CFStringRef* kTISPropertyUnicodeKeyLayoutData = nullptr;  // a data symbol
    OSStatus (*UCKeyTranslate)(const void*, std::uint16_t, std::uint16_t, std::uint32_t,
                               std::uint32_t, std::uint32_t, std::uint32_t*, UniCharCount,
                               UniCharCount*, UniChar*) = nullptr;
    std::uint8_t (*LMGetKbdType)() = nullptr;
    // Carbon (HIToolbox): whether some process holds secure keyboard input (a password field,
    // Terminal's Secure Keyboard Entry): one flag for the whole system, naming no holder.
    unsigned char (*IsSecureEventInputEnabled)() = nullptr;

    // The system library: the main thread and its dispatch queue. The main queue is a data
    // symbol (_dispatch_main_q), whose address is the queue.
    int (*pthread_main_np)() = nullptr;
    void (*dispatch_async_f)(DispatchQueue, void*, DispatchFunction) = nullptr;
    DispatchQueue dispatch_main_queue = nullptr;

    // The Objective-C runtime (AppKit is loaded so that its classes exist). objc_msgSend is
    // cast to the exact type of each call before it is called.
    ObjcClass (*objc_getClass)(const char*) = nullptr;
    ObjcSel (*sel_registerName)(const char*) = nullptr;
    void (*objc_msgSend)() = nullptr;
    void* (*objc_autoreleasePoolPush)() = nullptr;
    void (*objc_autoreleasePoolPop)(void*) = nullptr;

    // ApplicationServices
    unsigned char (*AXIsProcessTrusted)() = nullptr;
    unsigned char (*AXIsProcessTrustedWithOptions)(CFDictionaryRef) = nullptr;
    const CFStringRef* kAXTrustedCheckOptionPrompt = nullptr;  // a data symbol

    // What each user needs; all false when the frameworks could not be loaded.
    bool has_event_posting() const;
    bool has_displays() const;
    bool has_keyboard_layout() const;
    bool has_system_defined_events() const;
    bool has_window_server() const;  // one of the two connection getters is enough
    bool has_accessibility_probe() const { return AXIsProcessTrusted != nullptr; }
    bool has_accessibility_prompt() const;
    bool has_main_queue() const {
        return pthread_main_np && dispatch_async_f && dispatch_main_queue;
    }
    bool has_main_run_loop() const {
        return has_main_queue() && CFRunLoopRunInMode && kCFRunLoopDefaultMode;
    }
    bool has_secure_input_probe() const { return IsSecureEventInputEnabled != nullptr; }
};

// The frameworks the table is filled from, in the order their symbols are looked up.
inline constexpr std::string_view FRAMEWORK_NAMES[] = {
    "CoreFoundation", "CoreGraphics", "ApplicationServices", "Carbon", "AppKit", "objc"};

// Where to look for one framework: the candidates are tried in order, the first that loads
// is used.
using Locator = std::function<std::vector<std::string>(std::string_view name)>;

// The system's places: the framework bundle's binary under /System/Library/Frameworks, then
// the name for the dynamic loader's own search; "objc" is /usr/lib/libobjc.A.dylib.
std::vector<std::string> system_locations(std::string_view name);

// Loads every framework `locate` finds and fills the table from them. Never throws; what
// cannot be found stays null. The libraries stay loaded for the life of the process.
Frameworks load_frameworks(const Locator& locate);

// The table for this process, loaded from system_locations on first use (thread-safe).
const Frameworks& system_frameworks();

}  // namespace tandrel::platform::macos
