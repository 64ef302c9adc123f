// macOS builds: the tray is the AppKit status item.
#include "tray/appkit/status_item.hpp"
#include "tray/native_facility.hpp"

namespace tandrel::tray {

std::shared_ptr<TrayFacility> native_facility() {
    return appkit::make_facility();
}

}  // namespace tandrel::tray
