// The real input backend on Windows: SendInput into the interactive desktop (the events are
// worked out by input/windows/input_plan.hpp).
//
// - move(dx, dy): an absolute move to the pointer's position plus (dx, dy), clamped to the
//   virtual desktop, so the system's pointer acceleration never applies.
// - click(button, count): one SendInput array of press and release pairs, a real multiple
//   click; swapped mouse buttons are honoured, so "left" stays the primary button.
// - Character keys follow the keyboard layout of the foreground window's thread, read afresh
//   for every key; a character no key produces is sent as Unicode input.
// - type(text): Unicode input in batches; valid UTF-8 only (std::invalid_argument otherwise).
// - SendInput inserting fewer events than it was given (for example when an elevated window
//   has the focus) is a std::runtime_error with the system's error text.
// Keys and buttons still held when the backend is destroyed are let go of. One operation
// runs at a time.
#pragma once

#include <memory>

#include "input/backend.hpp"

namespace tandrel::input::windows {

inline constexpr const char* FACILITY_NAME = "SendInput";

std::unique_ptr<Backend> make_sendinput_backend();

}  // namespace tandrel::input::windows
