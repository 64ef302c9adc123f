// A keyboard that first names, in one WARNING per text, the characters the session's layout
// cannot produce (see keyboard_layout.hpp), and then hands every call on unchanged: the text
// is still sent whole and the caller's reply does not change. A character key the layout
// lacks gets the same line when it is pressed. The lines are limited like other lines a phone
// can cause at will.
#pragma once

#include <memory>

#include "input/backend.hpp"
#include "input/portal/keyboard_layout.hpp"

namespace tandrel::input::portal {

std::unique_ptr<Keyboard> make_checked_keyboard(std::unique_ptr<Keyboard> keyboard,
                                                LayoutCheck layout);

// The keyboard checked against the session's layout (XDG_CURRENT_DESKTOP), with one INFO line
// naming it; `keyboard` unchanged, with one line saying why, where the layout cannot be known
// or compiled.
std::unique_ptr<Keyboard> check_against_session_layout(std::unique_ptr<Keyboard> keyboard);

}  // namespace tandrel::input::portal
