// What the X11 backend calls things: the keysyms behind named keys and characters, and the
// button numbers behind mouse buttons.
#pragma once

#include <optional>
#include <string_view>

namespace tandrel::input::x11 {

// An X keysym (the same value as Xlib's KeySym).
using Keysym = unsigned long;

// The keysym of a named key ("enter", "f5", "media_next", "cmd" = Super_L, ...).
std::optional<Keysym> named_keysym(std::string_view name);

// The X button of "left" (1), "middle" (2) or "right" (3).
std::optional<unsigned> button_number(std::string_view name);

// The keysym that stands for one typed character: a line break ("\n" or "\r") is Return, a
// tab is Tab, a printable Latin-1 character is its own keysym and any other character is the
// Unicode keysym 0x01000000 + code point. Other control characters have none.
std::optional<Keysym> keysym_for_character(char32_t cp);

// The character an X client would produce for a keysym (legacy keysyms such as Cyrillic_zhe
// included). Keypad, function and dead keys have none.
std::optional<char32_t> character_of_keysym(Keysym sym);

}  // namespace tandrel::input::x11
