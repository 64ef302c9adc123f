// The logger of the tray run mode and its menu.
#pragma once

#include "foundation/logging.hpp"

namespace tandrel::tray {

// "tandrel-tray".
const log::Logger& tray_log();

}  // namespace tandrel::tray
