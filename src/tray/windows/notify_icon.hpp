// The tray-icon facility on Windows: an icon in the notification area (Shell_NotifyIconW) with
// a popup menu built from the menu description, and notifications as balloons.
#pragma once

#include <memory>

#include "tray/facility.hpp"

namespace tandrel::tray::windows {

std::shared_ptr<TrayFacility> make_facility();

}  // namespace tandrel::tray::windows
