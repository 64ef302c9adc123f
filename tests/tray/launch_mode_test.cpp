// What the launcher makes of the process: the overlay helper, the tray mode or the headless run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "launcher/single_instance.hpp"
#include "overlay/overlay.hpp"
#include "platform/files.hpp"
#include "platform/instance.hpp"
#include "support/temp_dir.hpp"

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

// The state an earlier version left in the roaming folder moves to the local one once, with
// its companions; nothing moves over an existing state file or from under a running copy.
TEST(StateFolderMove, MovesTheStateAndItsCompanionsOnceAndNeverFromARunningCopy) {
    const std::vector<std::string> companions = {"server_state.json.corrupt", "server_state.log",
                                                 "server_state.log.1"};
    enum class Setup { plain, local_state_exists, running_copy, nothing_there };
    for (const Setup setup :
         {Setup::plain, Setup::local_state_exists, Setup::running_copy, Setup::nothing_there}) {
        SCOPED_TRACE(static_cast<int>(setup));
        testing::TempDir dir;
        const std::string from = dir.file("Roaming"), to = dir.file("Local");
        ASSERT_TRUE(platform::create_directories(from));
        if (setup != Setup::nothing_there) {
            testing::write_text(from + "/server_state.json", "roaming");
            for (const std::string& name : companions)
                testing::write_text(from + "/" + name, name);
        }
        if (setup == Setup::local_state_exists) {
            ASSERT_TRUE(platform::create_directories(to));
            testing::write_text(to + "/server_state.json", "local");
        }
        std::unique_ptr<platform::InstanceLock> running;
        if (setup == Setup::running_copy)
            running = platform::InstanceLock::try_take(run_files(from + "/server_state.json").lock);

        const bool moved = move_state_folder(from, to);
        EXPECT_EQ(moved, setup == Setup::plain);
        if (setup == Setup::plain) {
            EXPECT_EQ(testing::read_text(to + "/server_state.json"), "roaming");
            for (const std::string& name : companions)
                EXPECT_EQ(testing::read_text(to + "/" + name), name);
            // The emptied folder and its lock went with it.
            EXPECT_FALSE(platform::path_exists(from));
            // Once: a second call finds nothing to move.
            EXPECT_FALSE(move_state_folder(from, to));
        } else if (setup != Setup::nothing_there) {
            EXPECT_EQ(testing::read_text(from + "/server_state.json"), "roaming");
            for (const std::string& name : companions)
                EXPECT_TRUE(platform::path_exists(from + "/" + name)) << name;
        }
        if (setup == Setup::local_state_exists) {
            EXPECT_EQ(testing::read_text(to + "/server_state.json"), "local");
        }
    }
}

}  // namespace
}  // namespace tandrel::launcher
