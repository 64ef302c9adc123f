// The overlay helper of macOS builds: AppKit, with the system's frameworks.
#include <cstdio>
#include <iostream>

#include "overlay/appkit/appkit_platform.hpp"

namespace tandrel::overlay {

int helper_main() {
    return run_helper([] { return load_appkit_platform(platform::macos::system_frameworks()); },
                      stdin, std::cerr);
}

}  // namespace tandrel::overlay
