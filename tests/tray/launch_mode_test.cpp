// What the launcher makes of the process: the overlay helper, the tray mode or the headless run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "overlay/overlay.hpp"

namespace tandrel::launcher {
namespace {

TEST(LaunchMode, TrayWhereverTheProgramCarriesATrayFacility) {
    struct Case {
        std::vector<std::string> args;
        bool tray_facility;
        Mode mode;
    };
    const std::string sentinel = overlay::HELPER_SENTINEL;
    const std::vector<Case> cases = {
        {{}, true, Mode::tray},
        {{"--verbose"}, true, Mode::tray},
        // The tray mode hands --headless over to the headless run with the same arguments.
        {{"--headless"}, true, Mode::tray},
        {{}, false, Mode::headless},
        {{"--verbose"}, false, Mode::headless},
        {{sentinel}, true, Mode::overlay_helper},
        {{sentinel, "--headless"}, false, Mode::overlay_helper},
        // The sentinel anywhere else is an ordinary argument.
        {{"--verbose", sentinel}, true, Mode::tray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) +
                     (c.tray_facility ? " with a tray facility" : " without one"));
        EXPECT_EQ(launch_mode(c.args, c.tray_facility), c.mode);
    }
}

}  // namespace
}  // namespace tandrel::launcher
