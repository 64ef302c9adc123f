// macOS.
#include "pairing_popup/dialogs.hpp"

namespace tandrel::pairing_popup::detail {

bool display_usable() {
    return true;
}

void show_native(const std::string& code, const std::string& message, const std::string& title,
                 const DialogEnv& env) {
    show_macos(code, message, title, env);
}

}  // namespace tandrel::pairing_popup::detail
