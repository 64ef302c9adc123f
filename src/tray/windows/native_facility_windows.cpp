// Windows builds: the tray is an icon in the notification area.
#include "tray/native_facility.hpp"
#include "tray/windows/notify_icon.hpp"

namespace tandrel::tray {

std::shared_ptr<TrayFacility> native_facility() {
    return windows::make_facility();
}

}  // namespace tandrel::tray
