// Linux and every other system that is neither macOS nor Windows.
#include "pairing_popup/dialogs.hpp"
#include "platform/linux/display.hpp"

namespace tandrel::pairing_popup::detail {

bool display_usable() {
    return platform::graphical_display_reachable();
}

void show_native(const std::string&, const std::string& message, const std::string& title,
                 const DialogEnv& env) {
    show_linux(message, title, env);
}

}  // namespace tandrel::pairing_popup::detail
