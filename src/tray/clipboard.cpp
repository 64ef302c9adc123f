#include "tray/clipboard.hpp"

#include <exception>

#include "platform/clipboard.hpp"
#include "platform/system.hpp"
#include "tray/tray_log.hpp"

namespace tandrel::tray {

namespace detail {

bool copy_to_clipboard(const std::string& text, const std::string& platform) {
    try {
        return platform::copy_to_clipboard(text, platform);
    } catch (const std::exception& e) {
        tray_log().warning("clipboard copy failed: ", e.what());
    }
    return false;
}

}  // namespace detail

bool copy_to_clipboard(const std::string& text) {
    return detail::copy_to_clipboard(text, platform::platform_identifier());
}

}  // namespace tandrel::tray
