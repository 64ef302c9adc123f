// What the launcher makes of the process: the overlay helper, the tray mode or the headless run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "overlay/overlay.hpp"

namespace tandrel::launcher {
namespace {

TEST(LaunchMode, TrayWhereverATrayFacilityIsPresentUnlessHeadlessIsAsked) {
    struct Case {
        std::vector<std::string> args;
        std::string platform;
        bool tray_component;
        Mode mode;
    };
    const std::string sentinel = overlay::HELPER_SENTINEL;
    const std::vector<Case> cases = {
        {{}, "darwin", true, Mode::tray},
        {{"--verbose"}, "darwin", true, Mode::tray},
        {{}, "darwin", false, Mode::headless},
        {{}, "linux", true, Mode::tray},
        {{}, "win32", true, Mode::tray},
        {{}, "win32", false, Mode::headless},
        {{"--verbose", "--headless"}, "win32", true, Mode::headless},
        {{"--headless"}, "darwin", true, Mode::headless},
        {{sentinel}, "darwin", true, Mode::overlay_helper},
        {{sentinel, "--headless"}, "linux", false, Mode::overlay_helper},
        // The sentinel anywhere else is an ordinary argument.
        {{"--verbose", sentinel}, "darwin", true, Mode::tray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform + (c.tray_component ? " with tray" : " without tray"));
        EXPECT_EQ(launch_mode(c.args, c.platform, c.tray_component), c.mode);
    }
}

}  // namespace
}  // namespace tandrel::launcher
