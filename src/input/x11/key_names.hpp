// What the X11 backend calls things: the keysyms behind named keys, and the button numbers
// behind mouse buttons. Characters are typed by their keysyms (input/character_keysym.hpp).
#pragma once

#include <optional>
#include <string_view>

#include "input/keys.hpp"

namespace tandrel::input::x11 {

// An X keysym (the same value as Xlib's KeySym).
using Keysym = unsigned long;

// The keysym of a named key (cmd is Super_L).
Keysym named_keysym(NamedKey key);

// The X button of "left" (1), "middle" (2) or "right" (3).
std::optional<unsigned> button_number(std::string_view name);

// The character an X client would produce for a keysym (legacy keysyms such as Cyrillic_zhe
// included). Keypad, function and dead keys have none.
std::optional<char32_t> character_of_keysym(Keysym sym);

}  // namespace tandrel::input::x11
