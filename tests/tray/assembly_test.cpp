// What the launcher assembles for a Linux, Windows and macOS start: each platform's facilities
// are there (and the macOS-only ones only on macOS), so that a component left out of the
// assembly fails here rather than on a user's machine. And the Accessibility gate, as a macOS
// start assembles it, runs only for a start that serves.
#include "launcher/assembly.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "permissions/permissions.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "tray/native_facility.hpp"

namespace tandrel::testing {
namespace {

// Whether `f` holds exactly the plain function `target`.
bool holds(const std::function<void()>& f, void (*target)()) {
    const auto* held = f.target<void (*)()>();
    return held != nullptr && *held == target;
}

TEST(Assembly, EachPlatformGetsItsFacilities) {
    struct Case {
        std::string platform;
        bool macos_parts;  // the Accessibility probe, prompt and page, the cursor overlay
    };
    const bool build_has_tray = tray::native_facility() != nullptr;
    for (const Case& c : std::vector<Case>{{"linux", false}, {"win32", false}, {"darwin", true}}) {
        SCOPED_TRACE(c.platform);
        const launcher::Assembly assembly = launcher::assemble_components(c.platform);
        const server::OptionalComponents& components = assembly.components;
        EXPECT_EQ(assembly.platform, c.platform);
        EXPECT_TRUE(components.install_autostart);
        EXPECT_TRUE(components.uninstall_autostart);
        EXPECT_TRUE(components.check_permissions);
        EXPECT_TRUE(components.show_pairing_code);
        EXPECT_TRUE(components.close_pairing_code);
        // The one-copy hook is the launcher's to give, once it holds the lock.
        EXPECT_FALSE(components.on_show_request);

        EXPECT_EQ(static_cast<bool>(components.accessibility_probe), c.macos_parts);
        EXPECT_EQ(holds(components.prompt_accessibility, &permissions::prompt_macos_accessibility),
                  c.macos_parts);
        EXPECT_EQ(
            holds(components.open_accessibility_pane, &permissions::open_macos_accessibility_pane),
            c.macos_parts);
        EXPECT_EQ(static_cast<bool>(components.make_overlay), c.macos_parts);
        if (!c.macos_parts) {
            EXPECT_FALSE(components.prompt_accessibility);
            EXPECT_FALSE(components.open_accessibility_pane);
        }

        ASSERT_EQ(assembly.tray.has_value(), build_has_tray);
        if (build_has_tray) {
            EXPECT_TRUE(assembly.tray->facility);
            EXPECT_TRUE(assembly.tray->menu.autostart_installed);
            EXPECT_TRUE(assembly.tray->menu.copy_to_clipboard);
        }
    }
}

#ifdef TANDREL_ENABLE_SNI_TRAY
TEST(Assembly, LinuxBuildCarriesTheTray) {
    EXPECT_TRUE(launcher::assemble_components("linux").tray.has_value());
}
#endif

#ifdef TANDREL_LAUNCH_HOST
const char* const LAUNCH_HOST = TANDREL_LAUNCH_HOST;
#else
const char* const LAUNCH_HOST = "";
#endif

// The gate's lines on standard output, in order.
std::vector<std::string> gate_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("gate: ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

TEST(AccessibilityGate, RunsOnlyForAStartThatServes) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    for (const Case& c : std::vector<Case>{{{"--help"}, 0},
                                           {{"--install-autostart"}, 0},
                                           {{"--uninstall-autostart"}, 0},
                                           {{"--no-such-flag"}, 2}}) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--state-file", dir.file("state.json")});
        const Finished run = run_to_end(LAUNCH_HOST, args, ChildEnv{{{"HOME", dir.path()}}, {}});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(gate_lines(run.out), std::vector<std::string>{}) << run.out;
    }

    TempDir dir;
    ChildProcess serving(LAUNCH_HOST,
                         {"--fake-input", "--host", "127.0.0.1", "--udp-port", "0", "--tcp-port",
                          "0", "--state-file", dir.file("state.json")},
                         ChildEnv{{{"HOME", dir.path()}}, {"DISPLAY", "WAYLAND_DISPLAY"}});
    serving.wait_for_err_line("PAIRING CODE:");
    serving.signal(SIGINT);
    EXPECT_EQ(serving.wait_exit(10.0), std::optional<int>(0)) << serving.err();
    serving.wait_output_closed(5.0);
    EXPECT_EQ(gate_lines(serving.out()),
              (std::vector<std::string>{"gate: probe", "gate: prompt", "gate: pane"}))
        << serving.out();
}

}  // namespace
}  // namespace tandrel::testing
