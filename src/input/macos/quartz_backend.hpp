// The real input backend for macOS: Quartz events posted at the HID event tap, built on the
// frameworks table (see mouse.hpp and keyboard.hpp for the details). Without the
// Accessibility grant the system accepts every event and injects nothing; the permission
// probe reports that state.
#pragma once

#include <memory>

#include "input/backend.hpp"
#include "platform/macos/frameworks.hpp"

namespace tandrel::input::macos {

inline constexpr const char* FACILITY_NAME = "Quartz";

// Reads the keyboard layout, so call it on the main thread. Throws FacilityInitFailed when the
// table lacks what posting events needs.
std::unique_ptr<Backend> make_quartz_backend(const platform::macos::Frameworks& frameworks);

}  // namespace tandrel::input::macos
