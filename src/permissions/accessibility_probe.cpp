#include "permissions/accessibility_probe.hpp"

namespace tandrel::permissions {

Accessibility accessibility_from(const platform::macos::Frameworks& frameworks) {
    if (!frameworks.has_accessibility_probe()) return Accessibility::undetermined;
    return frameworks.AXIsProcessTrusted() != 0 ? Accessibility::granted : Accessibility::denied;
}

}  // namespace tandrel::permissions
