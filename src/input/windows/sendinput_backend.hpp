// The real input backend on Windows: SendInput into the interactive desktop (the events are
// worked out by input/windows/input_plan.hpp).
//
// - move(dx, dy): an absolute move to the pointer's position plus (dx, dy) in physical pixels,
//   kept on the monitors (input/windows/desktop_geometry.hpp), so the system's pointer
//   acceleration never applies and no monitor's scale changes the distance.
// - click(button, count): one SendInput array of press and release pairs, a real multiple
//   click; swapped mouse buttons are honoured, so "left" stays the primary button.
// - Character keys follow the keyboard layout of the foreground window's thread, read afresh
//   for every key, and so do the scan codes sent with virtual keys; a character no key
//   produces is sent as Unicode input.
// - type(text): Unicode input in batches; valid UTF-8 only (std::invalid_argument otherwise).
// - Input Windows would drop (the window in front runs as administrator, or the secure
//   desktop refuses SendInput) is a std::runtime_error saying so, and is reported to
//   blocked_input_notice() (input/blocked_input.hpp) for the tray's notification. Any other
//   shortfall of SendInput is a std::runtime_error with the system's error text.
// Keys and buttons still held when the backend is destroyed are let go of. One operation
// runs at a time.
#pragma once

#include <memory>

#include "input/backend.hpp"

namespace tandrel::input::windows {

inline constexpr const char* FACILITY_NAME = "SendInput";

std::unique_ptr<Backend> make_sendinput_backend();

}  // namespace tandrel::input::windows
