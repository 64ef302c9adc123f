// The Accessibility grant as the frameworks table answers it (AXIsProcessTrusted of
// ApplicationServices). Portable, so that it runs against the tests' stand-in library.
#pragma once

#include "permissions/permissions.hpp"
#include "platform/macos/frameworks.hpp"

namespace tandrel::permissions {

// Granted for a non-zero answer, denied for zero, undetermined when the call is missing.
Accessibility accessibility_from(const platform::macos::Frameworks& frameworks);

// Calls AXIsProcessTrustedWithOptions with {kAXTrustedCheckOptionPrompt: true}: when the grant
// is missing the system lists the program in the Accessibility settings and shows its own
// prompt, asynchronously. Returns whether the call could be made.
bool request_accessibility_prompt(const platform::macos::Frameworks& frameworks);

}  // namespace tandrel::permissions
