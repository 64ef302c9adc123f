// The real executable as the overlay helper: the sentinel makes the process the helper and
// nothing else, and the overlay controller sees this build's helper end with status 3, the
// status of a helper without its GUI toolkit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/json.hpp"
#include "overlay/overlay_controller.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

ChildEnv private_home(const TempDir& dir) {
    return ChildEnv{{{"HOME", dir.file("home")}, {"XDG_STATE_HOME", dir.file("state")}}, {}};
}

TEST(OverlaySentinel, FirstArgumentMakesTheProcessTheHelperWhichReportsAppKitUnavailable) {
    TempDir dir;
    // Later arguments are ignored, a state file among them.
    const Finished run = run_to_end(tandrel_executable(),
                                    {overlay::HELPER_SENTINEL, "--state-file", dir.file("s.json")},
                                    private_home(dir));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "cursor_overlay: AppKit unavailable: the desktop cursor overlay runs only "
              "on macOS\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no folder and no state file";
}

TEST(OverlaySentinel, InAnyLaterPositionIsAnUnknownArgument) {
    TempDir dir;
    const Finished run = run_to_end(tandrel_executable(),
                                    {"--fake-input", overlay::HELPER_SENTINEL}, private_home(dir));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(overlay::HELPER_SENTINEL), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("state/Tandrel")))
        << "an ordinary launch creates the per-user folder";
}

TEST(OverlaySentinel, TheControllerSeesThisBuildsHelperExitWithStatusThree) {
    overlay::OverlayController controller(tandrel_executable());
    const auto settings = json::parse(R"({"shape": "dot"})").as_object();
    controller.apply(settings);
    const auto pid = controller.helper_pid();
    ASSERT_TRUE(pid);
    for (int i = 0; i < 1000 && !process_ended(*pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(process_ended(*pid));
    EXPECT_FALSE(controller.disabled());
    controller.apply(settings);
    EXPECT_TRUE(controller.disabled());
    controller.stop();
}

}  // namespace
}  // namespace tandrel::testing
