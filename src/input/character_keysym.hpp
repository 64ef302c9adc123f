// The X keysym that stands for a typed character, for the backends that speak keysyms (XTest
// and the remote-desktop portal): the legacy keysym where one exists (EuroSign for €,
// Cyrillic_zhe for ж: layouts name characters by them, and desktops match keysyms exactly),
// otherwise the Unicode keysym 0x01000000 + code point. Latin-1 characters are their own
// keysyms.
#pragma once

#include <cstdint>
#include <optional>

#include "input/typing.hpp"

namespace tandrel::input {

// The keysym of a printable character; none for control characters, surrogates and values
// beyond U+10FFFF.
std::optional<std::uint32_t> character_keysym(char32_t cp);

// The keysym of one stroke of text (text_strokes): Return, Tab or the character's keysym.
std::optional<std::uint32_t> stroke_keysym(const TextStroke& stroke);

}  // namespace tandrel::input
