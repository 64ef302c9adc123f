// The real input backend for Wayland sessions: the desktop's remote-desktop portal.
//
// - move(dx, dy): one relative motion; the desktop may apply its pointer acceleration.
// - scroll(dx, dy): discrete steps, vertical first (dy > 0 down), then horizontal (dx > 0
//   right); each axis limited to MAX_SCROLL_STEPS. On KDE one continuous scroll of wheel units
//   instead (scroll_style.hpp).
// - click(button, count): `count` press/release pairs back to back (applications read them as
//   one multiple click by their timing); press/release: the button's evdev code.
// - Keys: a named key is its evdev key code, so it does not depend on the layout; a character
//   key is its keysym, which the desktop puts on the key of its layout that gives it (ctrl +
//   "z" then presses whichever key gives "z"). type(text): the keysym of each stroke
//   (text_strokes: "\r\n" as one Return, other control characters left out) pressed and
//   released in order; a character is sent by its legacy keysym where one exists (EuroSign),
//   else its Unicode keysym (character_keysym). A character the layout cannot produce is still
//   sent by its keysym and the desktop drops it; the backend made from options names such
//   characters in the log (checked_keyboard.hpp).
// Every operation waits for the portal and throws std::runtime_error when it refuses; an
// unknown button, a character key that is not one character and text that is not UTF-8 are
// std::invalid_argument.
#pragma once

#include <memory>

#include "input/backend.hpp"
#include "input/portal/remote_desktop.hpp"
#include "input/portal/scroll_style.hpp"

namespace tandrel::input::portal {

inline constexpr const char* FACILITY_NAME = "RemoteDesktop portal";

// Opens a remote-desktop session, with the scroll style and the layout check of this session's
// desktop. Throws PortalUnavailable or PortalDeclined.
std::unique_ptr<Backend> make_portal_backend(const PortalOptions& options);

// The backend over a session of the caller's, with no layout check.
std::unique_ptr<Backend> make_portal_backend(std::shared_ptr<RemoteDesktop> session,
                                             ScrollStyle scroll = ScrollStyle::discrete_steps);

}  // namespace tandrel::input::portal
