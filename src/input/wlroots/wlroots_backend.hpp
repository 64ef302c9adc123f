// The real input backend for Wayland compositors that offer their own virtual pointer and
// keyboard to clients (the wlroots family: sway, Hyprland, river, labwc, Wayfire): no portal
// and no dialog.
//
// - move(dx, dy): one relative motion, in whole units as the pointer stream hands them over
//   (exact in the protocol's fixed point), then a frame.
// - scroll(dx, dy): wheel steps, each axis limited to MAX_SCROLL_STEPS: axis source wheel,
//   then per axis a discrete event of that many steps worth 15 units each (the compositors'
//   usual wheel step), dy > 0 down and dx > 0 right, then one frame.
// - click(button, count): `count` press/release pairs, each followed by a frame; press and
//   release: the button's evdev code. Buttons still held are let go when the mouse closes.
// - Keys: the keyboard uploads its own keymap, the session's layout (the compositor's current
//   keymap as its seat hands it to clients, else the XKB defaults of keyboard_layout.hpp) with
//   characters the layout lacks on its spare key codes (SpareKeymap). A named key is its evdev
//   key code; a character is the key and level of the layout that give its keysym
//   (character_keysym), with that level's modifiers, else a spare key code. The modifier
//   state the compositor sees is the keyboard's own (held modifier keys plus a level's
//   modifiers while its key is tapped), sent after every change. Keys are counted while held
//   (HeldKeys) and let go when the keyboard closes.
// - type(text): valid UTF-8 (std::invalid_argument otherwise), its strokes (text_strokes)
//   tapped in order. Characters missing from the layout take spare key codes in batches as
//   large as the free ones allow, one keymap upload per batch; a new keymap keeps the keys
//   held and the keysyms of keys already sent where they are, and the compositor hands it to
//   clients in order with the keys, so nothing typed before changes meaning.
// Every operation throws std::runtime_error once the compositor has closed the connection
// (logged once at ERROR).
#pragma once

#include <memory>

#include "input/backend.hpp"
#include "input/wlroots/way_in.hpp"

namespace tandrel::input::wlroots {

inline constexpr const char* FACILITY_NAME = "Wayland virtual pointer and keyboard";

// A connection to the Wayland compositor named by WAYLAND_DISPLAY.
class Compositor;

struct Probe {
    Offered offered;
    std::shared_ptr<Compositor> compositor;  // set when it was reached
};

// Connects and reads the compositor's registry; never throws.
Probe probe_compositor();

// The backend through the compositor's virtual pointer and keyboard (both must be offered).
// Throws std::runtime_error when they cannot be created.
std::unique_ptr<Backend> make_wlroots_backend(std::shared_ptr<Compositor> compositor);

}  // namespace tandrel::input::wlroots
