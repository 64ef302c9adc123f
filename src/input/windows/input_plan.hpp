// What the Windows input backend hands to SendInput, worked out without calling Windows, so
// that the arithmetic and the key tables are tested on every build.
//
// - Pointer moves are absolute over the virtual desktop: the system's pointer acceleration
//   applies to relative injected moves and would stack on the server's own curve.
// - Wheel: one WHEEL_DELTA per step; dy > 0 scrolls the content down (the wheel turned
//   towards the user, a negative wheel amount), dx > 0 scrolls it to the right.
// - Keys: named keys by virtual-key code, flagged extended where the key sits on the
//   extended part of the keyboard; a character key on the key that produces it in the
//   foreground layout, with Shift, Ctrl and Alt as the layout needs, else as Unicode input.
// - Text: its strokes (text_strokes: a line break is Return, a tab is Tab, other control
//   characters are skipped), characters as Unicode input in UTF-16 units, a character beyond
//   the BMP as its two surrogates.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/backend.hpp"
#include "input/held_keys.hpp"

namespace tandrel::input::windows_plan {

// MOUSEINPUT dwFlags.
inline constexpr std::uint32_t MOUSE_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSE_LEFT_DOWN = 0x0002;
inline constexpr std::uint32_t MOUSE_LEFT_UP = 0x0004;
inline constexpr std::uint32_t MOUSE_RIGHT_DOWN = 0x0008;
inline constexpr std::uint32_t MOUSE_RIGHT_UP = 0x0010;
inline constexpr std::uint32_t MOUSE_MIDDLE_DOWN = 0x0020;
inline constexpr std::uint32_t MOUSE_MIDDLE_UP = 0x0040;
inline constexpr std::uint32_t MOUSE_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSE_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSE_VIRTUAL_DESK = 0x4000;
inline constexpr std::uint32_t MOUSE_ABSOLUTE = 0x8000;
inline constexpr int WHEEL_STEP = 120;

// KEYBDINPUT dwFlags.
inline constexpr std::uint32_t KEY_EXTENDED = 0x0001;
inline constexpr std::uint32_t KEY_UP = 0x0002;
inline constexpr std::uint32_t KEY_UNICODE = 0x0004;

// Virtual-key codes this plan names itself.
inline constexpr std::uint16_t VK_SHIFT_KEY = 0x10;
inline constexpr std::uint16_t VK_CONTROL_KEY = 0x11;
inline constexpr std::uint16_t VK_ALT_KEY = 0x12;
inline constexpr std::uint16_t VK_RETURN_KEY = 0x0D;
inline constexpr std::uint16_t VK_TAB_KEY = 0x09;

// One INPUT record: a mouse event, or a key event (virtual key, or a UTF-16 unit in `scan`
// with KEY_UNICODE).
struct Event {
    bool mouse = false;
    int dx = 0, dy = 0;       // mouse: normalised position
    std::int32_t data = 0;    // mouse: wheel amount
    std::uint16_t vk = 0;     // key: virtual-key code, 0 with KEY_UNICODE
    std::uint16_t scan = 0;   // key: scan code, or the UTF-16 unit
    std::uint32_t flags = 0;  // MOUSE_* or KEY_* flags
    bool operator==(const Event&) const = default;
};

Event mouse_event(std::uint32_t flags, int dx = 0, int dy = 0, std::int32_t data = 0);
Event key_event(std::uint16_t vk, bool down, bool extended = false);
Event unicode_event(char16_t unit, bool down);

// The virtual desktop: the bounding box of every monitor, in screen pixels.
struct Screen {
    int left = 0, top = 0, width = 1, height = 1;
};

// The pixel `offset` (0 .. size - 1) from the screen's edge as an absolute coordinate
// (0 .. 65535), aimed at the pixel's centre so that the system's mapping back to pixels lands
// on it whether it truncates or rounds.
int normalise(int offset, int size);

// The absolute move to (x, y), clamped to the virtual desktop.
Event absolute_move(const Screen& screen, int x, int y);

// Wheel events for dx, dy steps, vertical first, each axis limited to MAX_SCROLL_STEPS.
std::vector<Event> scroll_events(int dx, int dy);

// The down and up flags of a mouse button ("left", "right", "middle"); with `swapped` (the
// user swapped the buttons) left and right trade places, so "left" stays the primary button.
struct ButtonFlags {
    std::uint32_t down, up;
};
std::optional<ButtonFlags> button_flags(std::string_view name, bool swapped = false);

// `count` press and release pairs, one array so no other input comes between them.
std::vector<Event> click_events(const ButtonFlags& button, int count);

// A named key's virtual-key code and whether it is an extended key.
struct VirtualKey {
    std::uint16_t vk = 0;
    bool extended = false;
};
VirtualKey virtual_key(NamedKey key);

// The events that type `text` (UTF-8), down and up per character; throws
// std::invalid_argument for invalid UTF-8.
std::vector<Event> typing_events(std::string_view text);

// Splits `events` into SendInput calls of at most `max` events, never between the down and up
// events of one character (so never inside a surrogate pair).
std::vector<std::vector<Event>> batches(const std::vector<Event>& events, std::size_t max);

// Whether the program of a window refuses injected input (Windows drops it without saying so):
// it runs at a higher integrity level than this program, or its level cannot be read (a
// process whose token this program may not open runs as an administrator or as the system).
// Without this program's own level nothing is known, and nothing counts as refusing.
bool refuses_input(std::optional<std::uint32_t> ours, std::optional<std::uint32_t> theirs);

// The window whose program decides whether an injected event arrives: keys go to the window in
// the foreground, clicks, buttons and the wheel to the window under the pointer, and a pointer
// move always arrives (it may be what takes the pointer out from under an administrator's
// window).
enum class InputTarget { none, foreground, under_pointer };
enum class InputKind { pointer_move, button, wheel, key, text };
InputTarget input_target(InputKind kind);

// Whether a failed call means that the input is blocked (the secure desktop of the sign-in
// screen or a UAC prompt has the input) rather than a fault: GetCursorPos fails only then, and
// SendInput inserts fewer events than asked with "access denied" or no error at all.
enum class InjectionCall { cursor_position, send_input };
bool failure_means_blocked(InjectionCall call, std::uint32_t error);

// What the foreground keyboard layout says about a character: the virtual key that produces
// it and the modifiers it needs (VkKeyScanEx's shift state: 1 Shift, 2 Ctrl, 4 Alt), or
// nothing when no key produces it. `dead`: the key is a dead key in this layout (an accent
// key of US-International or German), which only arms the next character; such a character
// goes as Unicode input, or the receiver would combine it with whatever comes next.
struct LayoutKey {
    std::uint16_t vk;
    unsigned shift_state;
    bool dead = false;
};
using LayoutLookup = std::function<std::optional<LayoutKey>(char16_t)>;

// Keys held down through press() and the events that press and release them. A key or
// modifier shared by several held keys goes down with the first and up with the last;
// pressing a held key again repeats it. A key released without having been pressed is let go
// of on its own (for a character key, without its modifiers).
class KeyTracker {
  public:
    // A character key that is not one character is std::invalid_argument.
    std::vector<Event> press(const Key& key, const LayoutLookup& layout);
    std::vector<Event> release(const Key& key, const LayoutLookup& layout);
    // Lets go of everything held.
    std::vector<Event> release_all();
    bool holds_anything() const { return !held_.empty(); }

  private:
    struct Stroke {
        std::vector<std::uint16_t> modifiers;  // virtual keys, in press order
        std::uint16_t vk = 0;                  // 0 for Unicode input
        bool extended = false;
        std::u16string units;  // Unicode input
    };
    static Stroke stroke_for(const Key& key, const LayoutLookup& layout);
    void hold(std::vector<Event>& out, std::uint16_t vk, bool extended);
    void let_go(std::vector<Event>& out, std::uint16_t vk, bool extended);

    std::map<std::string, Stroke> held_;  // by the key's name (Key::name)
    HeldKeys<std::uint16_t> counts_;      // virtual keys held keys use
};

}  // namespace tandrel::input::windows_plan
