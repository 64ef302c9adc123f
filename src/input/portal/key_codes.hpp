// What the portal backend sends for each key and button: named keys and buttons as Linux
// input event codes (evdev), which every layout leaves in place, and characters as X keysyms,
// which the desktop turns into keys of its current layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel::input::portal {

// The evdev key code of a named key ("enter", "f5", "media_next", "cmd" = left Meta, ...).
std::optional<int> named_keycode(std::string_view name);

// The evdev button code of "left", "middle" or "right".
std::optional<int> button_code(std::string_view name);

// The keysym that stands for one typed character: "\n" and "\r" are Return, "\t" is Tab, a
// printable Latin-1 character is its own keysym and any other character the Unicode keysym
// 0x01000000 + code point. Other control characters, surrogates and values beyond U+10FFFF
// have none.
std::optional<std::uint32_t> character_keysym(char32_t cp);

}  // namespace tandrel::input::portal
