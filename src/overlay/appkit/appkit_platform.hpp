// The overlay helper's desktop on AppKit (macOS, and GNUstep for the tests on Linux). A plain
// C++ header: the Objective-C++ stays in the .mm files.
#pragma once

#include <memory>

#include "overlay/helper.hpp"
#include "platform/macos/frameworks.hpp"

namespace tandrel::overlay {

// Loads AppKit (the shared application and its window-server connection) and returns the
// helper's desktop on it, calling CoreGraphics and CoreFoundation through `frameworks`, which
// must outlive it. Throws ToolkitUnavailable when AppKit cannot be had.
std::unique_ptr<HelperPlatform> load_appkit_platform(const platform::macos::Frameworks& frameworks);

}  // namespace tandrel::overlay
