#include "permissions/accessibility_probe.hpp"

namespace tandrel::permissions {

Accessibility accessibility_from(const platform::macos::Frameworks& frameworks) {
    if (!frameworks.has_accessibility_probe()) return Accessibility::undetermined;
    return frameworks.AXIsProcessTrusted() != 0 ? Accessibility::granted : Accessibility::denied;
}

bool request_accessibility_prompt(const platform::macos::Frameworks& frameworks) {
    if (!frameworks.has_accessibility_prompt()) return false;
    const void* keys[] = {*frameworks.kAXTrustedCheckOptionPrompt};
    const void* values[] = {*frameworks.kCFBooleanTrue};
    platform::macos::CFDictionaryRef options = frameworks.CFDictionaryCreate(
        nullptr, keys, values, 1, frameworks.kCFTypeDictionaryKeyCallBacks,
        frameworks.kCFTypeDictionaryValueCallBacks);
    if (!options) return false;
    frameworks.AXIsProcessTrustedWithOptions(options);
    frameworks.CFRelease(options);
    return true;
}

}  // namespace tandrel::permissions
