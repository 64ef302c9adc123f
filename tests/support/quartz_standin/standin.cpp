// The stand-in frameworks: see standin.hpp. Every exported C function takes the one lock, so
// the code under test may call from several threads at once.
#include "standin.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace tandrel::platform::macos;
using tandrel::testing::quartz::Event;
using tandrel::testing::quartz::LayoutKey;

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint32_t TYPE_KEY_DOWN = 10;
constexpr std::uint32_t TYPE_KEY_UP = 11;
constexpr std::uint32_t TYPE_SCROLL_WHEEL = 22;
constexpr std::uint32_t TYPE_SYSTEM_DEFINED = 14;
constexpr std::uint32_t FIELD_CLICK_STATE = 1;
constexpr std::uint32_t FIELD_DELTA_X = 4;
constexpr std::uint32_t FIELD_DELTA_Y = 5;

// Mouse events that move the pointer when posted: moved, the three drags and the buttons.
bool moves_pointer(std::uint32_t type) {
    return (type >= 1 && type <= 7) || (type >= 25 && type <= 27);
}

struct EventObject {
    Event event;
    bool owned_by_ns_event = false;
};

struct NSEventObject {
    std::unique_ptr<EventObject> cg_event;
};

struct StringObject {
    std::string text;
};

struct InputSourceObject {
    bool ascii_capable = false;  // from TISCopyCurrentASCIICapableKeyboardLayoutInputSource
};
struct DataObject {};

struct DictionaryObject {
    std::vector<std::pair<const void*, const void*>> entries;
};

// An NSProcessInfo activity: retained by its holder, autoreleased when made.
struct ActivityObject {
    tandrel::testing::quartz::Activity record;
    int retains = 0;
    std::size_t pool = 0;  // 1 + the index of the pool holding it; 0 when in none
};

struct MainQueueItem {
    void* context;
    DispatchFunction function;
};

struct World {
    std::mutex mutex;
    CGPoint pointer{100, 100};
    std::vector<CGRect> displays{CGRect{{0, 0}, {1920, 1080}}};
    std::vector<LayoutKey> layout;
    bool trusted = true;
    std::vector<Event> posted;
    std::set<EventObject*> events;
    std::set<StringObject*> strings;
    std::set<InputSourceObject*> sources;
    std::set<DictionaryObject*> dictionaries;
    std::set<ActivityObject*> activities;
    std::vector<tandrel::testing::quartz::Activity> ended_activities;
    std::vector<MainQueueItem> main_queue;
    std::thread::id main_thread = std::this_thread::get_id();
    bool secure_input = false;
    int accessibility_prompts = 0;
    std::vector<std::vector<std::unique_ptr<NSEventObject>>> pools;
    std::vector<std::string> misuse;
    std::vector<std::string> connection_properties;
    std::set<std::string> selectors;
    int failing_creations = 0;
    DataObject layout_data;
    char layout_bytes[16] = "standin layout";
    // The ASCII-capable layout when the current one is not (empty: the current one is).
    std::vector<LayoutKey> ascii_layout;
    DataObject ascii_layout_data;
    char ascii_layout_bytes[16] = "standin ascii";
};

World& world() {
    static World instance;
    return instance;
}

// The class objects of NSEvent and NSProcessInfo, the process-info object, and the constants
// exported as data.
char ns_event_class;
char ns_process_info_class;
char process_info_object;
char boolean_true_object;
StringObject unicode_key_layout_key{"TISPropertyUnicodeKeyLayoutData"};
StringObject trusted_check_prompt_key{"AXTrustedCheckOptionPrompt"};
StringObject run_loop_default_mode{"kCFRunLoopDefaultMode"};

bool on_main_thread(const World& w) {
    return std::this_thread::get_id() == w.main_thread;
}

EventObject* checked_event(World& w, CGEventRef ref, const char* caller) {
    auto* object = reinterpret_cast<EventObject*>(ref);
    if (w.events.count(object)) return object;
    for (const auto& pool : w.pools) {
        for (const auto& ns_event : pool) {
            if (ns_event->cg_event.get() == object) return object;
        }
    }
    w.misuse.push_back(std::string(caller) + " on an event that does not exist");
    return nullptr;
}

CGEventRef new_event(World& w, Event event) {
    if (w.failing_creations > 0) {
        --w.failing_creations;
        return nullptr;
    }
    auto* object = new EventObject{std::move(event)};
    w.events.insert(object);
    return reinterpret_cast<CGEventRef>(object);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const CFBooleanRef kCFBooleanTrue;
__attribute__((visibility("default"))) extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
__attribute__((visibility("default"))) extern const CFStringRef kAXTrustedCheckOptionPrompt;
__attribute__((visibility("default"))) extern const char kCFTypeDictionaryKeyCallBacks[40];
__attribute__((visibility("default"))) extern const char kCFTypeDictionaryValueCallBacks[40];
__attribute__((visibility("default"))) extern char _dispatch_main_q[128];
__attribute__((visibility("default"))) extern const CFStringRef kCFRunLoopDefaultMode;
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&boolean_true_object);
const CFStringRef kTISPropertyUnicodeKeyLayoutData =
    reinterpret_cast<CFStringRef>(&unicode_key_layout_key);
const CFStringRef kAXTrustedCheckOptionPrompt =
    reinterpret_cast<CFStringRef>(&trusted_check_prompt_key);
const char kCFTypeDictionaryKeyCallBacks[40] = {};
const char kCFTypeDictionaryValueCallBacks[40] = {};
char _dispatch_main_q[128] = {};
const CFStringRef kCFRunLoopDefaultMode = reinterpret_cast<CFStringRef>(&run_loop_default_mode);
}

// CoreFoundation

STANDIN_EXPORT void CFRelease(CFTypeRef ref) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto* mutable_ref = const_cast<void*>(ref);
    if (auto* event = static_cast<EventObject*>(mutable_ref); w.events.erase(event)) {
        delete event;
    } else if (auto* text = static_cast<StringObject*>(mutable_ref); w.strings.erase(text)) {
        delete text;
    } else if (auto* source = static_cast<InputSourceObject*>(mutable_ref);
               w.sources.erase(source)) {
        delete source;
    } else if (auto* dictionary = static_cast<DictionaryObject*>(mutable_ref);
               w.dictionaries.erase(dictionary)) {
        delete dictionary;
    } else {
        w.misuse.push_back("CFRelease of an object that is not ours to release");
    }
}

STANDIN_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text,
                                                     CFStringEncoding) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto* object = new StringObject{text};
    w.strings.insert(object);
    return reinterpret_cast<CFStringRef>(object);
}

STANDIN_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys,
                                                  const void** values, CFIndex count,
                                                  const void* key_callbacks,
                                                  const void* value_callbacks) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (key_callbacks != kCFTypeDictionaryKeyCallBacks ||
        value_callbacks != kCFTypeDictionaryValueCallBacks) {
        w.misuse.push_back("CFDictionaryCreate without the Core Foundation type callbacks");
    }
    auto* object = new DictionaryObject;
    for (CFIndex i = 0; i < count; ++i)
        object->entries.emplace_back(keys[i], values[i]);
    w.dictionaries.insert(object);
    return reinterpret_cast<CFDictionaryRef>(object);
}

STANDIN_EXPORT const std::uint8_t* CFDataGetBytePtr(CFDataRef data) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (reinterpret_cast<const DataObject*>(data) == &w.ascii_layout_data)
        return reinterpret_cast<const std::uint8_t*>(w.ascii_layout_bytes);
    if (reinterpret_cast<const DataObject*>(data) != &w.layout_data) {
        w.misuse.push_back("CFDataGetBytePtr of unknown data");
        return nullptr;
    }
    return reinterpret_cast<const std::uint8_t*>(w.layout_bytes);
}

STANDIN_EXPORT CFIndex CFDataGetLength(CFDataRef) {
    return sizeof(World::layout_bytes);
}

// CoreGraphics: events

STANDIN_EXPORT CGEventRef CGEventCreate(CGEventSourceRef) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    Event event;
    event.location = w.pointer;
    return new_event(w, event);
}

STANDIN_EXPORT CGPoint CGEventGetLocation(CGEventRef ref) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    EventObject* object = checked_event(w, ref, "CGEventGetLocation");
    return object ? object->event.location : CGPoint{0, 0};
}

STANDIN_EXPORT CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType type,
                                                  CGPoint location, CGMouseButton button) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    Event event;
    event.type = type;
    event.location = location;
    event.button = button;
    return new_event(w, event);
}

STANDIN_EXPORT CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef, CGScrollEventUnit unit,
                                                         std::uint32_t wheel_count,
                                                         std::int32_t wheel1, std::int32_t wheel2,
                                                         std::int32_t) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    Event event;
    event.type = TYPE_SCROLL_WHEEL;
    event.location = w.pointer;
    event.scroll_unit = unit;
    event.wheel_count = wheel_count;
    event.wheel1 = wheel1;
    event.wheel2 = wheel_count >= 2 ? wheel2 : 0;
    return new_event(w, event);
}

STANDIN_EXPORT CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode key_code,
                                                     bool down) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    Event event;
    event.type = down ? TYPE_KEY_DOWN : TYPE_KEY_UP;
    event.location = w.pointer;
    event.key_code = key_code;
    event.key_down = down;
    return new_event(w, event);
}

STANDIN_EXPORT void CGEventKeyboardSetUnicodeString(CGEventRef ref, UniCharCount length,
                                                    const UniChar* text) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (EventObject* object = checked_event(w, ref, "CGEventKeyboardSetUnicodeString")) {
        object->event.text.assign(reinterpret_cast<const char16_t*>(text), length);
    }
}

STANDIN_EXPORT void CGEventSetType(CGEventRef ref, CGEventType type) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (EventObject* object = checked_event(w, ref, "CGEventSetType")) object->event.type = type;
}

STANDIN_EXPORT void CGEventSetFlags(CGEventRef ref, CGEventFlags flags) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (EventObject* object = checked_event(w, ref, "CGEventSetFlags")) object->event.flags = flags;
}

STANDIN_EXPORT void CGEventSetIntegerValueField(CGEventRef ref, CGEventField field,
                                                std::int64_t value) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    EventObject* object = checked_event(w, ref, "CGEventSetIntegerValueField");
    if (!object) return;
    if (field == FIELD_CLICK_STATE) {
        object->event.click_state = value;
    } else if (field == FIELD_DELTA_X) {
        object->event.delta_x = value;
    } else if (field == FIELD_DELTA_Y) {
        object->event.delta_y = value;
    } else {
        w.misuse.push_back("CGEventSetIntegerValueField of field " + std::to_string(field));
    }
}

STANDIN_EXPORT void CGEventPost(CGEventTapLocation tap, CGEventRef ref) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    EventObject* object = checked_event(w, ref, "CGEventPost");
    if (!object) return;
    Event event = object->event;
    event.tap = tap;
    if (moves_pointer(event.type)) w.pointer = event.location;
    w.posted.push_back(std::move(event));
}

// CoreGraphics: displays

STANDIN_EXPORT CGError CGGetActiveDisplayList(std::uint32_t max, CGDirectDisplayID* ids,
                                              std::uint32_t* count) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    std::uint32_t n = 0;
    for (; n < w.displays.size() && n < max; ++n)
        ids[n] = n + 1;
    *count = n;
    return 0;
}

STANDIN_EXPORT CGRect CGDisplayBounds(CGDirectDisplayID id) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (id == 0 || id > w.displays.size()) return CGRect{{0, 0}, {0, 0}};
    return w.displays[id - 1];
}

// CoreGraphics: the window server

STANDIN_EXPORT CGSConnectionID CGSMainConnectionID() {
    return 0x5151;
}

STANDIN_EXPORT CGSConnectionID _CGSDefaultConnection() {
    return 0x5151;
}

STANDIN_EXPORT CGError CGSSetConnectionProperty(CGSConnectionID, CGSConnectionID, CFStringRef key,
                                                CFTypeRef) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto* text = const_cast<StringObject*>(reinterpret_cast<const StringObject*>(key));
    if (!w.strings.count(text)) {
        w.misuse.push_back("CGSSetConnectionProperty with a key that is not a live string");
        return 1000;
    }
    w.connection_properties.push_back(text->text);
    return 0;
}

STANDIN_EXPORT CGWindowLevel CGShieldingWindowLevel() {
    return 2147483628;
}

// Keyboard layouts

STANDIN_EXPORT TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto* source = new InputSourceObject;
    w.sources.insert(source);
    return reinterpret_cast<TISInputSourceRef>(source);
}

STANDIN_EXPORT TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto* source = new InputSourceObject{!w.ascii_layout.empty()};
    w.sources.insert(source);
    return reinterpret_cast<TISInputSourceRef>(source);
}

STANDIN_EXPORT void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef key) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.sources.count(reinterpret_cast<InputSourceObject*>(source))) {
        w.misuse.push_back("TISGetInputSourceProperty of a released input source");
        return nullptr;
    }
    if (key != kTISPropertyUnicodeKeyLayoutData) return nullptr;
    if (reinterpret_cast<InputSourceObject*>(source)->ascii_capable) return &w.ascii_layout_data;
    if (w.layout.empty()) return nullptr;
    return &w.layout_data;
}

STANDIN_EXPORT OSStatus UCKeyTranslate(const void* layout, std::uint16_t key_code, std::uint16_t,
                                       std::uint32_t modifier_state, std::uint32_t, std::uint32_t,
                                       std::uint32_t* dead_key_state, UniCharCount max_length,
                                       UniCharCount* length, UniChar* text) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    *length = 0;
    if (layout != w.layout_bytes && layout != w.ascii_layout_bytes) {
        w.misuse.push_back("UCKeyTranslate with a layout pointer that is not the layout's data");
        return -50;
    }
    for (const LayoutKey& key : layout == w.ascii_layout_bytes ? w.ascii_layout : w.layout) {
        if (key.key_code != key_code || key.modifier_state != modifier_state) continue;
        if (key.dead) {
            *dead_key_state = 1;
            return 0;
        }
        if (key.text.size() > max_length) return -25340;
        for (std::size_t i = 0; i < key.text.size(); ++i)
            text[i] = key.text[i];
        *length = key.text.size();
        return 0;
    }
    return 0;
}

STANDIN_EXPORT std::uint8_t LMGetKbdType() {
    return 40;
}

STANDIN_EXPORT unsigned char IsSecureEventInputEnabled() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.secure_input ? 1 : 0;
}

// The system library: the main thread is the one that last reset the stand-in; the main queue
// runs what is sent to it when the test serves it (run_main_queue).

STANDIN_EXPORT int pthread_main_np() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return on_main_thread(w) ? 1 : 0;
}

// The main run loop: serves the main queue until `seconds` have passed.
STANDIN_EXPORT std::int32_t CFRunLoopRunInMode(CFStringRef mode, double seconds, unsigned char) {
    {
        World& w = world();
        std::lock_guard lock(w.mutex);
        if (mode != kCFRunLoopDefaultMode || !on_main_thread(w)) {
            w.misuse.push_back("CFRunLoopRunInMode off the main thread or in another mode");
            return 1;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        tandrel::testing::quartz::run_main_queue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return 3;  // timed out
}

STANDIN_EXPORT void dispatch_async_f(DispatchQueue queue, void* context, DispatchFunction work) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (reinterpret_cast<char*>(queue) != _dispatch_main_q) {
        w.misuse.push_back("dispatch_async_f to a queue that is not the main queue");
        return;
    }
    w.main_queue.push_back(MainQueueItem{context, work});
}

// The Objective-C runtime, as far as NSEvent's system-defined events go.

STANDIN_EXPORT ObjcClass objc_getClass(const char* name) {
    const std::string wanted = name;
    if (wanted == "NSEvent") return reinterpret_cast<ObjcClass>(&ns_event_class);
    if (wanted == "NSProcessInfo") return reinterpret_cast<ObjcClass>(&ns_process_info_class);
    return nullptr;
}

STANDIN_EXPORT ObjcSel sel_registerName(const char* name) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    auto it = w.selectors.insert(name).first;
    return reinterpret_cast<ObjcSel>(const_cast<char*>(it->c_str()));
}

STANDIN_EXPORT void* objc_autoreleasePoolPush() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.pools.emplace_back();
    return reinterpret_cast<void*>(w.pools.size());
}

STANDIN_EXPORT void objc_autoreleasePoolPop(void* token) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (reinterpret_cast<std::size_t>(token) != w.pools.size()) {
        w.misuse.push_back("objc_autoreleasePoolPop out of order");
        return;
    }
    for (auto it = w.activities.begin(); it != w.activities.end();) {
        ActivityObject* activity = *it;
        if (activity->pool == w.pools.size()) activity->pool = 0;
        if (activity->pool == 0 && activity->retains == 0) {
            delete activity;
            it = w.activities.erase(it);
        } else {
            ++it;
        }
    }
    w.pools.pop_back();
}

namespace {

ActivityObject* live_activity(World& w, void* object, const char* message) {
    auto* activity = static_cast<ActivityObject*>(object);
    if (w.activities.count(activity)) return activity;
    w.misuse.push_back(std::string(message) + " sent to something that is not a live activity");
    return nullptr;
}

// NSProcessInfo's messages: processInfo, beginActivityWithOptions:reason: and endActivity:,
// and retain and release of the activity it returns.
void* process_info_message(World& w, void* self, const std::string& name, unsigned long first,
                           unsigned long second) {
    if (self == &ns_process_info_class && name == "processInfo") return &process_info_object;
    if (self == &process_info_object && name == "beginActivityWithOptions:reason:") {
        auto* reason = reinterpret_cast<StringObject*>(second);
        if (!w.strings.count(reason)) {
            w.misuse.push_back("beginActivityWithOptions:reason: without a live string");
            return nullptr;
        }
        if (w.pools.empty()) {
            w.misuse.push_back("an autoreleased activity made without an autorelease pool");
            return nullptr;
        }
        auto* activity = new ActivityObject;
        activity->record.options = first;
        activity->record.reason = reason->text;
        activity->pool = w.pools.size();
        w.activities.insert(activity);
        return activity;
    }
    if (self == &process_info_object && name == "endActivity:") {
        if (ActivityObject* activity =
                live_activity(w, reinterpret_cast<void*>(first), name.c_str())) {
            if (activity->record.ended) w.misuse.push_back("an activity ended twice");
            activity->record.ended = true;
            w.ended_activities.push_back(activity->record);
        }
        return nullptr;
    }
    if (name == "retain" || name == "release") {
        ActivityObject* activity = live_activity(w, self, name.c_str());
        if (!activity) return nullptr;
        activity->retains += name == "retain" ? 1 : -1;
        if (activity->retains < 0) w.misuse.push_back("an activity released once too often");
        if (activity->retains <= 0 && activity->pool == 0) {
            w.activities.erase(activity);
            delete activity;
            return nullptr;
        }
        return activity;
    }
    w.misuse.push_back("unexpected message " + name);
    return nullptr;
}

}  // namespace

// The real objc_msgSend jumps to the method without looking at the arguments, so callers cast
// it to each method's type. This stand-in is defined with the widest of the messages it
// understands; for "CGEvent" (self and selector only) it reads nothing past the selector. The
// integer and object arguments of NSProcessInfo's messages arrive in the first and second
// integer parameters (`type` and `modifier_flags`): the point travels in floating-point
// registers.
STANDIN_EXPORT void* objc_msgSend(void* self, ObjcSel selector, unsigned long type,
                                  CGPoint location, unsigned long modifier_flags, double,
                                  long window, void* context, short subtype, long data1, long) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    const std::string name = reinterpret_cast<const char*>(selector);
    if (name == "CGEvent") {
        for (const auto& pool : w.pools) {
            for (const auto& ns_event : pool) {
                if (ns_event.get() == self) {
                    return ns_event->cg_event.get();
                }
            }
        }
        w.misuse.push_back("CGEvent sent to something that is not a live NSEvent");
        return nullptr;
    }
    if (name !=
        "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
        "subtype:data1:data2:") {
        return process_info_message(w, self, name, type, modifier_flags);
    }
    if (!on_main_thread(w)) {
        w.misuse.push_back("an NSEvent made off the main thread");
        return nullptr;
    }
    if (self != &ns_event_class ||
        name !=
            "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
            "subtype:data1:data2:") {
        w.misuse.push_back("unexpected message " + name);
        return nullptr;
    }
    if (w.pools.empty()) {
        w.misuse.push_back("an autoreleased NSEvent made without an autorelease pool");
        return nullptr;
    }
    if (type != TYPE_SYSTEM_DEFINED || window != 0 || context != nullptr) {
        w.misuse.push_back("otherEventWithType with unexpected arguments");
    }
    auto ns_event = std::make_unique<NSEventObject>();
    ns_event->cg_event = std::make_unique<EventObject>();
    ns_event->cg_event->owned_by_ns_event = true;
    Event& event = ns_event->cg_event->event;
    event.type = static_cast<std::uint32_t>(type);
    event.location = location;
    event.subtype = subtype;
    event.data1 = data1;
    event.modifier_flags = modifier_flags;
    void* result = ns_event.get();
    w.pools.back().push_back(std::move(ns_event));
    return result;
}

// ApplicationServices

STANDIN_EXPORT unsigned char AXIsProcessTrusted() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.trusted ? 1 : 0;
}

// With the prompt option true, the system lists the program in the Accessibility settings and
// shows its own prompt; the answer is the grant as it stands.
STANDIN_EXPORT unsigned char AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    if (options) {
        auto* dictionary =
            const_cast<DictionaryObject*>(reinterpret_cast<const DictionaryObject*>(options));
        if (!w.dictionaries.count(dictionary)) {
            w.misuse.push_back("AXIsProcessTrustedWithOptions with a dictionary that is not live");
            return 0;
        }
        for (const auto& [key, value] : dictionary->entries) {
            if (key == kAXTrustedCheckOptionPrompt && value == kCFBooleanTrue && !w.trusted)
                ++w.accessibility_prompts;
        }
    }
    return w.trusted ? 1 : 0;
}

// The control side.

namespace tandrel::testing::quartz {

void reset() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.pointer = CGPoint{100, 100};
    w.displays = {CGRect{{0, 0}, {1920, 1080}}};
    w.layout.clear();
    w.ascii_layout.clear();
    w.trusted = true;
    w.posted.clear();
    w.misuse.clear();
    w.connection_properties.clear();
    w.failing_creations = 0;
    w.secure_input = false;
    w.accessibility_prompts = 0;
    w.ended_activities.clear();
    w.main_queue.clear();
    w.main_thread = std::this_thread::get_id();
}

void set_pointer(CGPoint location) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.pointer = location;
}

CGPoint pointer() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.pointer;
}

void set_displays(std::vector<CGRect> displays) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.displays = std::move(displays);
}

void set_layout(std::vector<LayoutKey> keys) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.layout = std::move(keys);
}

void set_ascii_layout(std::vector<LayoutKey> keys) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.ascii_layout = std::move(keys);
}

void set_trusted(bool trusted) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.trusted = trusted;
}

void fail_event_creations(int count) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.failing_creations = count;
}

std::vector<Event> posted() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.posted;
}

int live_objects() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    std::size_t ns_events = 0;
    for (const auto& pool : w.pools)
        ns_events += pool.size();
    return static_cast<int>(w.events.size() + w.strings.size() + w.sources.size() +
                            w.dictionaries.size() + w.activities.size() + ns_events);
}

void set_secure_input(bool enabled) {
    World& w = world();
    std::lock_guard lock(w.mutex);
    w.secure_input = enabled;
}

int accessibility_prompts() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.accessibility_prompts;
}

std::size_t run_main_queue() {
    World& w = world();
    std::vector<MainQueueItem> work;
    {
        std::lock_guard lock(w.mutex);
        if (!on_main_thread(w)) {
            w.misuse.push_back("the main queue served off the main thread");
            return 0;
        }
        work.swap(w.main_queue);
    }
    for (const MainQueueItem& item : work)
        item.function(item.context);
    return work.size();
}

std::vector<Activity> activities() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    std::vector<Activity> all = w.ended_activities;
    for (const ActivityObject* activity : w.activities) {
        if (!activity->record.ended) all.push_back(activity->record);
    }
    return all;
}

std::vector<std::string> misuse() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.misuse;
}

std::vector<std::string> connection_properties() {
    World& w = world();
    std::lock_guard lock(w.mutex);
    return w.connection_properties;
}

}  // namespace tandrel::testing::quartz
