// Permission probes: session type detection, the start-up check on every platform's branch
// and its summary.
#include "permissions/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "desktop_test_helpers.hpp"
#include "platform/system.hpp"

namespace tandrel::permissions {
namespace {

using desktop_test::EnvOverride;
using desktop_test::LogCapture;
using Env = std::map<std::string, std::string>;

// The map is captured by value, so the returned function does not depend on the caller's copy. A
// missing variable gives nullopt while one set to "" gives an empty string, which lets the cases
// tell the two apart.
detail::EnvReader reader(const Env& env) {
    return [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

TEST(SessionType, FirstMatchWins) {
    struct Case {
        Env env;
        std::string type;
    };
    // A non-empty XDG_SESSION_TYPE decides alone: it is lower-cased but neither trimmed nor
    // checked against known names, so "tty" and " wayland " pass through. After it, a non-empty
    // WAYLAND_DISPLAY means wayland, then a non-empty DISPLAY means x11. Empty variables count as
    // unset, so three empty ones give "unknown".
    const Case cases[] = {
        {{{"XDG_SESSION_TYPE", "Wayland"}}, "wayland"},
        {{{"XDG_SESSION_TYPE", "X11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "x11"},
        {{{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, "tty"},
        {{{"XDG_SESSION_TYPE", " wayland "}}, " wayland "},
        {{{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "wayland"},
        {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":1"}}, "x11"},
        {{{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, "unknown"},
        {{}, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::detect_linux_session_type(reader(c.env)), c.type)
            << ::testing::PrintToString(c.env);
    }
}

TEST(SessionType, ReadsTheProcessEnvironment) {
    // The session type is removed because a value inherited from the desktop running the tests
    // would win over WAYLAND_DISPLAY. DISPLAY can stay as it is, since it is consulted last.
    EnvOverride type("XDG_SESSION_TYPE", std::nullopt);
    EnvOverride wayland("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_EQ(detect_linux_session_type(), "wayland");
}

// The platform table below builds its expected values from these same functions, so a change in
// their wording would show up only here.
TEST(PermissionTexts, AreExact) {
    EXPECT_EQ(accessibility_denied_text(),
              "macOS Accessibility permission is NOT granted \u2014 Quartz will SILENTLY do "
              "nothing. Open: System Settings \u2192 Privacy & Security \u2192 Accessibility "
              "\u2192 enable this app.");
    EXPECT_EQ(wayland_text(),
              "Wayland session detected. XTest's input injection is limited under Wayland (mouse "
              "moves work via /dev/uinput or libei, key injection often does not). For full "
              "functionality, log out and pick an X11 / 'Ubuntu on Xorg' session at login.");
}

struct CheckCase {
    const char* name;
    std::string platform;
    // What the injected probe would answer. The rows for other systems carry denied, so a check
    // that wrongly used the answer there would give a different summary.
    Accessibility probe;
    Env env;
    std::string summary_json;
    // Every line the check should log, in order, as level, logger name and message.
    std::vector<LogCapture::Line> lines;
    // Last and defaulted, so only the row that needs native input has to name it.
    bool wayland_native_input = false;
};

TEST(CheckAndWarn, ReportsAndLogsEachPlatform) {
    const std::string denied = accessibility_denied_text();
    const std::string wayland = wayland_text();
    const std::string windows = WINDOWS_TEXT;
    // The summary's keys depend on the platform: accessibility_granted on darwin, session_type on
    // Linux, info on Windows, and none of these elsewhere. An undetermined probe is written as
    // null and logged at INFO, not as a warning. A Wayland session warns only without native
    // input; with it, the same session gives an empty warning list and a plain INFO line. "linux2"
    // takes the Linux branch as well.
    const CheckCase cases[] = {
        {"macOS denied",
         "darwin",
         Accessibility::denied,
         {},
         R"({"platform": "darwin", "warnings": [)" + json::to_wire(denied) +
             R"(], "accessibility_granted": false})",
         {{"WARNING", "test-permissions", denied}}},
        {"macOS granted",
         "darwin",
         Accessibility::granted,
         {},
         R"({"platform": "darwin", "warnings": [], "accessibility_granted": true})",
         {{"INFO", "test-permissions", "macOS Accessibility: granted"}}},
        {"macOS undetermined",
         "darwin",
         Accessibility::undetermined,
         {},
         R"({"platform": "darwin", "warnings": [], "accessibility_granted": null})",
         {{"INFO", "test-permissions", "macOS Accessibility: status unknown"}}},
        {"Linux Wayland",
         "linux",
         Accessibility::denied,
         {{"XDG_SESSION_TYPE", "Wayland"}},
         R"({"platform": "linux", "warnings": [)" + json::to_wire(wayland) +
             R"(], "session_type": "wayland"})",
         {{"WARNING", "test-permissions", wayland}}},
        {"Linux Wayland, input through the desktop",
         "linux",
         Accessibility::denied,
         {{"XDG_SESSION_TYPE", "wayland"}},
         R"({"platform": "linux", "warnings": [], "session_type": "wayland"})",
         {{"INFO", "test-permissions", "Linux session: wayland"}},
         true},
        {"Linux X11",
         "linux2",
         Accessibility::denied,
         {{"XDG_SESSION_TYPE", "X11"}},
         R"({"platform": "linux2", "warnings": [], "session_type": "x11"})",
         {{"INFO", "test-permissions", "Linux session: x11"}}},
        {"Linux tty",
         "linux",
         Accessibility::denied,
         {{"XDG_SESSION_TYPE", "tty"}},
         R"({"platform": "linux", "warnings": [], "session_type": "tty"})",
         {{"INFO", "test-permissions", "Linux session: tty"}}},
        {"Linux unknown",
         "linux",
         Accessibility::denied,
         {},
         R"({"platform": "linux", "warnings": [], "session_type": "unknown"})",
         {{"INFO", "test-permissions", "Linux session: unknown"}}},
        {"Windows",
         "win32",
         Accessibility::denied,
         {},
         R"({"platform": "win32", "warnings": [], "info": )" + json::to_wire(windows) + "}",
         {{"INFO", "test-permissions", windows}}},
        {"other",
         "freebsd14",
         Accessibility::denied,
         {},
         R"({"platform": "freebsd14", "warnings": []})",
         {}},
    };
    // The name differs from the program's own "tandrel", so the expected lines also prove that the
    // check writes to the logger it was handed.
    const log::Logger logger("test-permissions");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int probes = 0;
        detail::Facts facts;
        facts.platform = c.platform;
        // The probe is replaced by a counter, so the macOS branch can run on any system and its
        // calls can be checked.
        facts.probe_accessibility = [&] {
            ++probes;
            return c.probe;
        };
        facts.read_env = reader(c.env);
        facts.wayland_native_input = c.wayland_native_input;
        // Created anew for each row, so the comparison below sees only that row's lines.
        LogCapture logs;
        Summary summary = detail::check_and_warn(logger, facts);
        EXPECT_EQ(json::to_wire(summary.to_json()), c.summary_json);
        EXPECT_EQ(logs.lines(), c.lines);
        // The probe must run exactly once on darwin and not at all on other platforms, even though
        // one is supplied.
        EXPECT_EQ(probes, c.platform == "darwin" ? 1 : 0);
        // An undetermined answer does not count as denied; only an explicit refusal on darwin
        // does.
        EXPECT_EQ(summary.accessibility_denied(),
                  c.platform == "darwin" && c.probe == Accessibility::denied);
    }
}

// This calls the real probe instead of an injected one. Undetermined is the answer the summary
// shows as null, so a system without this permission is reported neither as granted nor as denied.
TEST(CheckAndWarn, OffMacosTheProbeIsUndetermined) {
    EXPECT_EQ(check_macos_accessibility(), Accessibility::undetermined);
}

// Unlike the table, this runs with the real platform and environment and with the server's own
// logger, whose lines carry the name "tandrel".
TEST(CheckAndWarn, ChecksThisPlatform) {
    // Fixing the session type keeps the result independent of the desktop the tests run on; a
    // Wayland session could otherwise add a warning.
    EnvOverride type("XDG_SESSION_TYPE", "x11");
    LogCapture logs;
    Summary summary = check_and_warn(log::server_log());
    EXPECT_EQ(summary.platform, platform::platform_identifier());
    // Searching backwards from position 0 matches only at the start, so this is a prefix test:
    // "win32" passes, while "darwin" does not, although it contains "win".
    if (summary.platform.rfind("win", 0) == 0) {
        // Windows reads no session type and notes the elevation limit instead.
        EXPECT_FALSE(summary.session_type.has_value());
        EXPECT_EQ(summary.info, std::optional<std::string>(WINDOWS_TEXT));
        EXPECT_EQ(logs.lines(), (std::vector<LogCapture::Line>{{"INFO", "tandrel", WINDOWS_TEXT}}));
        return;
    }
    // From here on the expectations are those of a Linux run.
    EXPECT_EQ(summary.session_type, std::optional<std::string>("x11"));
    EXPECT_TRUE(summary.warnings.empty());
    // On Linux the question does not arise, so the value is absent, and the JSON form leaves its
    // key out altogether.
    EXPECT_FALSE(summary.accessibility_granted.has_value());
    EXPECT_EQ(logs.lines(),
              (std::vector<LogCapture::Line>{{"INFO", "tandrel", "Linux session: x11"}}));
}

}  // namespace
}  // namespace tandrel::permissions
