// What a Windows start really assembles, in the Windows build: the notification-area icon with
// its clipboard and run-at-login line, the autostart actions, the permission check and the
// pairing popup; none of the macOS Accessibility parts, no cursor overlay.
#include <gtest/gtest.h>

#include "launcher/assembly.hpp"
#include "platform/system.hpp"

namespace tandrel::testing {
namespace {

TEST(WindowsAssembly, AStartGetsTheWindowsFacilities) {
    const launcher::Assembly assembly =
        launcher::assemble_components(platform::platform_identifier());
    EXPECT_EQ(assembly.platform, "win32");
    const server::OptionalComponents& components = assembly.components;
    EXPECT_TRUE(components.install_autostart);
    EXPECT_TRUE(components.uninstall_autostart);
    EXPECT_TRUE(components.check_permissions);
    EXPECT_TRUE(components.show_pairing_code);
    EXPECT_TRUE(components.close_pairing_code);
    EXPECT_FALSE(components.accessibility_probe);
    EXPECT_FALSE(components.prompt_accessibility);
    EXPECT_FALSE(components.open_accessibility_pane);
    EXPECT_FALSE(components.make_overlay);
    ASSERT_TRUE(assembly.tray.has_value());
    ASSERT_TRUE(assembly.tray->facility);
    EXPECT_EQ(assembly.tray->facility->missing(), std::nullopt);
    EXPECT_TRUE(assembly.tray->menu.autostart_installed);
    EXPECT_TRUE(assembly.tray->menu.copy_to_clipboard);
}

}  // namespace
}  // namespace tandrel::testing
