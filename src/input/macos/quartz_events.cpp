#include "input/macos/quartz_events.hpp"

#include <memory>
#include <stdexcept>

#include "input/macos/key_codes.hpp"
#include "input/real_backend.hpp"
#include "platform/macos/main_thread.hpp"

namespace tandrel::input::macos {
namespace {

using namespace platform::macos;

constexpr const char* FACILITY = "Quartz";
constexpr std::uint32_t MAX_DISPLAYS = 32;
constexpr std::uint16_t KEY_ACTION_DOWN = 0;
constexpr UniCharCount MAX_TRANSLATED_UNITS = 4;
constexpr const char* MEDIA_EVENT_SELECTOR =
    "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:"
    "data2:";

// An event we created, released when it goes out of scope.
class Event {
  public:
    Event(const Frameworks& fw, CGEventRef event, const char* what) : fw_(fw), event_(event) {
        if (!event_) throw std::runtime_error(std::string(what) + " returned no event");
    }
    ~Event() { fw_.CFRelease(event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    CGEventRef get() const { return event_; }

  private:
    const Frameworks& fw_;
    CGEventRef event_;
};

// Objective-C message signatures, for casting objc_msgSend before calling it.
using MakeSystemEvent = ObjcId (*)(ObjcClass, ObjcSel, unsigned long, CGPoint, unsigned long,
                                   double, long, ObjcId, short, long, long);
using GetCGEvent = CGEventRef (*)(ObjcId, ObjcSel);

// Ends an autorelease pool when it goes out of scope.
class AutoreleasePool {
  public:
    explicit AutoreleasePool(const Frameworks& fw)
        : fw_(fw), pool_(fw.objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { fw_.objc_autoreleasePoolPop(pool_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

  private:
    const Frameworks& fw_;
    void* pool_;
};

}  // namespace

QuartzEvents::QuartzEvents(const Frameworks& frameworks) : fw_(frameworks) {
    if (!fw_.has_event_posting()) {
        throw FacilityInitFailed(FACILITY, "CoreGraphics could not be loaded");
    }
}

CGPoint QuartzEvents::pointer_location() const {
    const Event event(fw_, fw_.CGEventCreate(nullptr), "CGEventCreate");
    return fw_.CGEventGetLocation(event.get());
}

std::vector<CGRect> QuartzEvents::display_bounds() const {
    std::vector<CGRect> bounds;
    if (!fw_.has_displays()) return bounds;
    CGDirectDisplayID ids[MAX_DISPLAYS];
    std::uint32_t count = 0;
    if (fw_.CGGetActiveDisplayList(MAX_DISPLAYS, ids, &count) != 0) return bounds;
    for (std::uint32_t i = 0; i < count && i < MAX_DISPLAYS; ++i) {
        bounds.push_back(fw_.CGDisplayBounds(ids[i]));
    }
    return bounds;
}

KeyboardLayout QuartzEvents::current_layout() const {
    return layout_of(fw_.TISCopyCurrentKeyboardLayoutInputSource);
}

KeyboardLayout QuartzEvents::ascii_capable_layout() const {
    return layout_of(fw_.TISCopyCurrentASCIICapableKeyboardLayoutInputSource);
}

KeyboardLayout QuartzEvents::layout_of(TISInputSourceRef (*copy_source)()) const {
    if (!fw_.has_keyboard_layout() || !copy_source) return {};
    TISInputSourceRef source = copy_source();
    if (!source) return {};
    KeyboardLayout layout;
    auto data = static_cast<CFDataRef>(
        fw_.TISGetInputSourceProperty(source, *fw_.kTISPropertyUnicodeKeyLayoutData));
    if (data && fw_.CFDataGetLength(data) > 0) {
        const void* key_layout = fw_.CFDataGetBytePtr(data);
        const std::uint32_t keyboard_type = fw_.LMGetKbdType();
        layout = KeyboardLayout::from([&](std::uint16_t code, std::uint32_t state) {
            std::uint32_t dead_key_state = 0;
            UniChar units[MAX_TRANSLATED_UNITS];
            UniCharCount length = 0;
            const OSStatus status =
                fw_.UCKeyTranslate(key_layout, code, KEY_ACTION_DOWN, state, keyboard_type, 0,
                                   &dead_key_state, MAX_TRANSLATED_UNITS, &length, units);
            if (status != 0 || dead_key_state != 0 || length > MAX_TRANSLATED_UNITS) {
                return std::u16string();
            }
            return std::u16string(units, units + length);
        });
    }
    fw_.CFRelease(source);
    return layout;
}

bool QuartzEvents::secure_input_active() const {
    return fw_.has_secure_input_probe() && fw_.IsSecureEventInputEnabled() != 0;
}

void QuartzEvents::prepare_key_events() const {
    const Event event(fw_, fw_.CGEventCreateKeyboardEvent(nullptr, 0, true),
                      "CGEventCreateKeyboardEvent");
}

void QuartzEvents::post_mouse(CGEventType type, CGPoint at, std::uint32_t button,
                              std::int64_t click_state, std::uint64_t flags,
                              std::optional<Delta> delta) const {
    const Event event(fw_, fw_.CGEventCreateMouseEvent(nullptr, type, at, button),
                      "CGEventCreateMouseEvent");
    fw_.CGEventSetIntegerValueField(event.get(), FIELD_CLICK_STATE, click_state);
    if (delta) {
        fw_.CGEventSetIntegerValueField(event.get(), FIELD_DELTA_X, delta->dx);
        fw_.CGEventSetIntegerValueField(event.get(), FIELD_DELTA_Y, delta->dy);
    }
    fw_.CGEventSetFlags(event.get(), flags);
    fw_.CGEventPost(HID_EVENT_TAP, event.get());
}

void QuartzEvents::post_key(std::uint16_t key_code, bool down, std::uint64_t flags,
                            const std::u16string& text, std::optional<CGEventType> type) const {
    const Event event(fw_, fw_.CGEventCreateKeyboardEvent(nullptr, key_code, down),
                      "CGEventCreateKeyboardEvent");
    if (type) fw_.CGEventSetType(event.get(), *type);
    if (!text.empty()) {
        fw_.CGEventKeyboardSetUnicodeString(event.get(), text.size(),
                                            reinterpret_cast<const UniChar*>(text.data()));
    }
    fw_.CGEventSetFlags(event.get(), flags);
    fw_.CGEventPost(HID_EVENT_TAP, event.get());
}

void QuartzEvents::post_scroll(std::int32_t vertical, std::int32_t horizontal,
                               std::uint64_t flags) const {
    const Event event(
        fw_,
        fw_.CGEventCreateScrollWheelEvent2(nullptr, SCROLL_UNIT_LINE, 2, vertical, horizontal, 0),
        "CGEventCreateScrollWheelEvent2");
    fw_.CGEventSetFlags(event.get(), flags);
    fw_.CGEventPost(HID_EVENT_TAP, event.get());
}

// objc_msgSend is a trampoline that jumps to the method whatever the types: every call casts
// it to the method's own type, which is right for it but which the undefined-behaviour
// sanitizer's function-type check cannot know.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void QuartzEvents::make_and_post_media_key(int key_value, bool down) const {
    const AutoreleasePool pool(fw_);
    ObjcClass ns_event = fw_.objc_getClass("NSEvent");
    if (!ns_event) throw std::runtime_error("AppKit's NSEvent class is not available");
    const auto make = reinterpret_cast<MakeSystemEvent>(fw_.objc_msgSend);
    ObjcId event = make(ns_event, fw_.sel_registerName(MEDIA_EVENT_SELECTOR), EVENT_SYSTEM_DEFINED,
                        CGPoint{0, 0}, media_key_event_flags(down), 0.0, 0, nullptr,
                        MEDIA_KEY_SUBTYPE, media_key_data1(key_value, down), -1);
    if (!event) throw std::runtime_error("NSEvent returned no media key event");
    // The CGEvent belongs to the NSEvent, which the pool releases.
    const auto get_cg_event = reinterpret_cast<GetCGEvent>(fw_.objc_msgSend);
    CGEventRef cg_event = get_cg_event(event, fw_.sel_registerName("CGEvent"));
    if (!cg_event) throw std::runtime_error("NSEvent has no CGEvent for the media key");
    fw_.CGEventPost(HID_EVENT_TAP, cg_event);
}

void QuartzEvents::post_media_key(int key_value, bool down) const {
    if (!fw_.has_system_defined_events()) {
        throw std::runtime_error("media keys need the Objective-C runtime and AppKit");
    }
    // AppKit makes NSEvents on the main thread only; connection threads hand the work there.
    platform::macos::run_on_main_thread(fw_, [&] { make_and_post_media_key(key_value, down); });
}

}  // namespace tandrel::input::macos
