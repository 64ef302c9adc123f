// A stand-in for the Apple frameworks, built as a shared library that exports the same C
// symbols the frameworks table looks up (CoreGraphics events and displays, CoreFoundation,
// the keyboard-layout services, the Objective-C runtime's NSEvent, AXIsProcessTrusted).
// It records every event created and posted and answers the queries from what the test set:
// the pointer location, the display bounds, a keyboard layout, the Accessibility grant.
//
// The test links the library and loads it again through the frameworks table (the same
// file, so the same instance); this header is its control side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/macos/frameworks.hpp"

namespace tandrel::testing::quartz {

using platform::macos::CGPoint;
using platform::macos::CGRect;

// One posted event, as the window server would have seen it.
struct Event {
    std::uint32_t type = 0;
    std::uint32_t tap = 0;
    CGPoint location{0, 0};
    std::uint32_t button = 0;
    std::int64_t click_state = 0;
    std::int64_t delta_x = 0;
    std::int64_t delta_y = 0;
    std::uint64_t flags = 0;
    std::uint16_t key_code = 0;
    bool key_down = false;
    std::u16string text;  // the Unicode string of a key event
    std::uint32_t scroll_unit = 0;
    std::uint32_t wheel_count = 0;
    std::int32_t wheel1 = 0;  // vertical, positive up
    std::int32_t wheel2 = 0;  // horizontal, positive left
    // Of a system-defined event made by NSEvent:
    short subtype = 0;
    long data1 = 0;
    unsigned long modifier_flags = 0;
};

// One key of the stand-in keyboard layout: what `key_code` under the layout modifier state
// (0, 0x02 Shift, 0x08 Option, 0x0A both) produces.
struct LayoutKey {
    std::uint16_t key_code;
    std::uint32_t modifier_state;
    std::u16string text;
    bool dead = false;
};

// An NSProcessInfo activity begun (and perhaps ended) through the stand-in.
struct Activity {
    std::uint64_t options = 0;
    std::string reason;
    bool ended = false;
};

// Back to the start: one 1920 x 1080 display at the origin, the pointer at (100, 100), no
// layout, the Accessibility grant given, no secure keyboard input, nothing recorded. The
// calling thread becomes the main thread.
void reset();

void set_pointer(CGPoint location);
CGPoint pointer();
void set_displays(std::vector<CGRect> displays);
void set_layout(std::vector<LayoutKey> keys);
// The ASCII-capable layout, for a current layout without Latin letters; empty (the reset): the
// current layout is ASCII-capable itself.
void set_ascii_layout(std::vector<LayoutKey> keys);
void set_trusted(bool trusted);
// The next `count` event creations return no event, as the frameworks do when they fail.
void fail_event_creations(int count);
// Whether some process holds secure keyboard input (IsSecureEventInputEnabled).
void set_secure_input(bool enabled);

// How often the system's Accessibility prompt was asked for (AXIsProcessTrustedWithOptions with
// the prompt option true while the grant is missing).
int accessibility_prompts();

// Runs what was sent to the main queue since it was last served, on the calling thread, which
// must be the main thread (NSEvent refuses other threads); returns how many items ran.
std::size_t run_main_queue();

// Every activity ended since the reset, then those still held.
std::vector<Activity> activities();

// Every event posted since the last reset, in order.
std::vector<Event> posted();

// Objects created and not yet released (events, strings, input sources, dictionaries,
// activities): 0 when nothing leaked.
int live_objects();

// Misuse the frameworks would punish (releasing what is not ours to release, posting a
// released event, a layout query with a foreign layout pointer...): empty when none.
std::vector<std::string> misuse();

// The keys of every window-server connection property set, in order.
std::vector<std::string> connection_properties();

}  // namespace tandrel::testing::quartz
