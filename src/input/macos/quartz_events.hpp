// The Quartz event layer of the macOS backend: creates CoreGraphics events through the
// frameworks table, posts them at the HID event tap and releases them, and answers the
// queries the backend needs (pointer location, display bounds, the keyboard layout).
//
// Not synchronised: the backend calls it under its own lock. Every failure to create an event
// is std::runtime_error; nothing is posted then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/macos/keyboard_layout.hpp"
#include "platform/macos/frameworks.hpp"

namespace tandrel::input::macos {

using platform::macos::CGEventType;
using platform::macos::CGPoint;
using platform::macos::CGRect;

// CoreGraphics event types.
inline constexpr CGEventType EVENT_LEFT_MOUSE_DOWN = 1;
inline constexpr CGEventType EVENT_LEFT_MOUSE_UP = 2;
inline constexpr CGEventType EVENT_RIGHT_MOUSE_DOWN = 3;
inline constexpr CGEventType EVENT_RIGHT_MOUSE_UP = 4;
inline constexpr CGEventType EVENT_MOUSE_MOVED = 5;
inline constexpr CGEventType EVENT_LEFT_MOUSE_DRAGGED = 6;
inline constexpr CGEventType EVENT_RIGHT_MOUSE_DRAGGED = 7;
inline constexpr CGEventType EVENT_KEY_DOWN = 10;
inline constexpr CGEventType EVENT_KEY_UP = 11;
inline constexpr CGEventType EVENT_FLAGS_CHANGED = 12;
inline constexpr CGEventType EVENT_SYSTEM_DEFINED = 14;
inline constexpr CGEventType EVENT_SCROLL_WHEEL = 22;
inline constexpr CGEventType EVENT_OTHER_MOUSE_DOWN = 25;
inline constexpr CGEventType EVENT_OTHER_MOUSE_UP = 26;
inline constexpr CGEventType EVENT_OTHER_MOUSE_DRAGGED = 27;

// Event fields and values.
inline constexpr std::uint32_t FIELD_CLICK_STATE = 1;
inline constexpr std::uint32_t FIELD_DELTA_X = 4;
inline constexpr std::uint32_t FIELD_DELTA_Y = 5;
inline constexpr std::uint32_t SCROLL_UNIT_LINE = 1;
inline constexpr std::uint32_t HID_EVENT_TAP = 0;
inline constexpr short MEDIA_KEY_SUBTYPE = 8;

class QuartzEvents {
  public:
    // Throws FacilityInitFailed when the table lacks what posting events needs.
    explicit QuartzEvents(const platform::macos::Frameworks& frameworks);

    CGPoint pointer_location() const;
    // The bounds of the active displays; empty when they cannot be read.
    std::vector<CGRect> display_bounds() const;
    // The current keyboard layout; empty when the layout services are missing or fail.
    KeyboardLayout current_layout() const;
    // The ASCII-capable layout the system takes Command shortcuts from while the current one
    // has no Latin letters (the current one when it is ASCII-capable itself); empty when the
    // services are missing or fail.
    KeyboardLayout ascii_capable_layout() const;
    // Whether some process holds secure keyboard input (a flag of the whole system); false when
    // the call is missing.
    bool secure_input_active() const;
    // Creates and releases one key event without posting it. The system reads the keyboard
    // layout when it creates its first key event, which must happen on the main thread.
    void prepare_key_events() const;

    struct Delta {
        std::int64_t dx;
        std::int64_t dy;
    };
    void post_mouse(CGEventType type, CGPoint at, std::uint32_t button, std::int64_t click_state,
                    std::uint64_t flags, std::optional<Delta> delta = std::nullopt) const;
    // A key event; `type` replaces the key-down or key-up type (flags-changed for modifiers).
    void post_key(std::uint16_t key_code, bool down, std::uint64_t flags,
                  const std::u16string& text = {},
                  std::optional<CGEventType> type = std::nullopt) const;
    // Line-unit scroll: positive `vertical` is up, positive `horizontal` left.
    void post_scroll(std::int32_t vertical, std::int32_t horizontal, std::uint64_t flags) const;
    // The system-defined auxiliary-key event of a media key, made and posted on the main
    // thread (platform::macos::run_on_main_thread); throws std::runtime_error when the
    // Objective-C runtime or AppKit is missing or the main thread does not take it.
    void post_media_key(int key_value, bool down) const;

  private:
    void make_and_post_media_key(int key_value, bool down) const;
    KeyboardLayout layout_of(platform::macos::TISInputSourceRef (*copy_source)()) const;

    platform::macos::Frameworks fw_;
};

}  // namespace tandrel::input::macos
