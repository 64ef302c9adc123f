// What the macOS backend calls things: the virtual key codes behind named keys, the event
// flags of the modifier keys, the auxiliary-key values of the media keys and the mouse
// buttons.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "input/keys.hpp"

namespace tandrel::input::macos {

// Event flags (CGEventFlags) of the four modifiers.
inline constexpr std::uint64_t FLAG_SHIFT = 0x00020000;
inline constexpr std::uint64_t FLAG_CONTROL = 0x00040000;
inline constexpr std::uint64_t FLAG_OPTION = 0x00080000;
inline constexpr std::uint64_t FLAG_COMMAND = 0x00100000;

// The flags the keyboard itself sets on the events of some keys: keypad and arrow keys carry
// the numeric-pad flag, F-keys, navigation keys and arrows the secondary-Fn flag.
inline constexpr std::uint64_t FLAG_NUMERIC_PAD = 0x00200000;
inline constexpr std::uint64_t FLAG_SECONDARY_FN = 0x00800000;

// Every named key is either a key on the keyboard, with a virtual key code (cmd is Command),
// or a media key, with an auxiliary key value as the built-in keyboard sends it (play/pause 16,
// next 19 (fast), previous 20 (rewind), volume up 0, volume down 1, mute 7): exactly one of
// these two gives a value.
std::optional<std::uint16_t> virtual_key_code(NamedKey key);
std::optional<int> media_key_value(NamedKey key);

// The flags a named key's own down and up events carry on a Mac keyboard, beside those of the
// held modifiers: FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD for the arrows, FLAG_SECONDARY_FN for
// F1 to F12, Home, End, Page Up, Page Down and forward Delete, 0 for the others.
std::uint64_t key_event_flags(NamedKey key);

// The event flag a named modifier key sets while it is held (cmd, ctrl, alt, shift); other
// keys have none.
std::optional<std::uint64_t> modifier_flag(NamedKey key);

// The data1 field of the system-defined event (subtype 8) for a media key going down or up:
// the key value in bits 16..31, then 0xa (down) or 0xb (up) in bits 8..15.
long media_key_data1(int key_value, bool down);

// The modifier flags of a media key event: 0xa00 down, 0xb00 up.
unsigned long media_key_event_flags(bool down);

// The CoreGraphics mouse button of "left" (0), "right" (1) or "middle" (2).
std::optional<std::uint32_t> mouse_button_number(std::string_view name);

}  // namespace tandrel::input::macos
