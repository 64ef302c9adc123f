// The tray-icon facility of this platform's build.
#pragma once

#include <memory>

#include "tray/facility.hpp"

namespace tandrel::tray {

// The AppKit status item on macOS; nullptr where the build carries no tray facility.
std::shared_ptr<TrayFacility> native_facility();

}  // namespace tandrel::tray
