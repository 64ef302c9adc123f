// Every platform but macOS: there is no Accessibility grant to probe or page to open.
#include "permissions/permissions.hpp"

namespace tandrel::permissions {

Accessibility check_macos_accessibility() {
    return Accessibility::undetermined;
}

void prompt_macos_accessibility() {}

void open_macos_accessibility_pane() {}

}  // namespace tandrel::permissions
