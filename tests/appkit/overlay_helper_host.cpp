// The overlay helper built against GNUstep: what the program's own executable does on macOS
// when started with the overlay sentinel, with AppKit from GNUstep and the Apple frameworks
// taken from the stand-in library named by TANDREL_TEST_FRAMEWORKS.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "overlay/appkit/appkit_platform.hpp"
#include "overlay/overlay.hpp"

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc < 2 || std::string(argv[1]) != overlay::HELPER_SENTINEL) {
        std::cerr << "usage: " << argv[0] << " " << overlay::HELPER_SENTINEL << "\n";
        return 2;
    }
    const char* standin = std::getenv("TANDREL_TEST_FRAMEWORKS");
    static const platform::macos::Frameworks frameworks =
        standin ? platform::macos::load_frameworks(
                      [standin](std::string_view) { return std::vector<std::string>{standin}; })
                : platform::macos::system_frameworks();
    return overlay::run_helper([] { return overlay::load_appkit_platform(frameworks); }, stdin,
                               std::cerr);
}
