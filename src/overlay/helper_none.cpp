// The overlay helper of builds without AppKit: the desktop cursor exists only on macOS.
#include <cstdio>
#include <iostream>

#include "overlay/helper.hpp"

namespace tandrel::overlay {

int helper_main() {
    const PlatformLoader no_toolkit = []() -> std::unique_ptr<HelperPlatform> {
        throw ToolkitUnavailable("AppKit", "the desktop cursor overlay runs only on macOS");
    };
    return run_helper(no_toolkit, stdin, std::cerr);
}

}  // namespace tandrel::overlay
