#include "tray/tray_log.hpp"

namespace tandrel::tray {

const log::Logger& tray_log() {
    static const log::Logger logger("tandrel-tray");
    return logger;
}

}  // namespace tandrel::tray
