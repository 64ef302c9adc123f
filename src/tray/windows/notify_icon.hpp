// The tray-icon facility on Windows: an icon in the notification area (Shell_NotifyIconW) with
// a popup menu built from the menu description, and notifications as balloons.
#pragma once

#include <functional>
#include <memory>

#include "tray/facility.hpp"

namespace tandrel::tray::windows {

// How the icon goes into the notification area. At login the shell may not be ready yet: a
// refused icon is tried again every `retry_ms` and whenever the taskbar (re)starts, with the
// hidden window, the menu and Quit kept meanwhile and nothing said to the user until it is
// there. `refuse`, when set, is asked before each attempt and makes it count as refused
// without asking the shell (tests make the first attempts fail with it).
struct Placement {
    std::function<bool()> refuse;
    unsigned retry_ms = 3000;
};

std::shared_ptr<TrayFacility> make_facility(Placement placement = {});

}  // namespace tandrel::tray::windows
