// Builds without a tray facility: the tray run mode falls back to the headless run.
#include "tray/native_facility.hpp"

namespace tandrel::tray {

std::shared_ptr<TrayFacility> native_facility() {
    return nullptr;
}

}  // namespace tandrel::tray
