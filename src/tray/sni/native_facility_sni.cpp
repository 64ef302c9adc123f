// Linux builds: the tray is a StatusNotifierItem on the session bus.
#include "tray/native_facility.hpp"
#include "tray/sni/status_notifier_item.hpp"

namespace tandrel::tray {

std::shared_ptr<TrayFacility> native_facility() {
    return sni::make_facility();
}

}  // namespace tandrel::tray
