// What the portal backend sends for each key and button: named keys and buttons as Linux
// input event codes (evdev), which every layout leaves in place. Characters go as X keysyms
// (input/character_keysym.hpp), which the desktop turns into keys of its current layout.
#pragma once

#include <optional>
#include <string_view>

#include "input/keys.hpp"

namespace tandrel::input::portal {

// The evdev key code of a named key (cmd is the left Meta key).
int named_keycode(NamedKey key);

// The evdev button code of "left", "middle" or "right".
std::optional<int> button_code(std::string_view name);

}  // namespace tandrel::input::portal
