// The real input backend for X11 sessions: XTest events on one shared connection, keys
// following the active XKEYBOARD layout (see mouse.hpp and keyboard.hpp for the details).
#pragma once

#include <memory>
#include <string>

#include "input/backend.hpp"

namespace tandrel::input::x11 {

inline constexpr const char* FACILITY_NAME = "XTest";

// Connects to the X display `display_name` (":0", ...). Throws FacilityInitFailed when it
// cannot be opened or lacks XTEST or XKEYBOARD.
std::unique_ptr<Backend> make_x11_backend(const std::string& display_name);

}  // namespace tandrel::input::x11
