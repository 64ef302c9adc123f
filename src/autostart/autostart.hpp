// Run-at-login registration, per user: a launchd agent on macOS, a systemd user unit (or,
// without systemctl, an autostart desktop entry) on Linux, a Run value on Windows.
//
// The operations run on the caller's thread and block while external commands run. None of
// them throws: failures come back as results.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel::autostart {

inline constexpr const char* APP_LABEL = "com.tandrel.server";
inline constexpr const char* APP_DISPLAY = "Tandrel";
inline constexpr const char* WIN_RUN_VALUE = "Tandrel";
// The macOS app's bundle identifier (CFBundleIdentifier, set in packaging/CMakeLists.txt).
inline constexpr const char* MACOS_BUNDLE_IDENTIFIER = "com.tandrel.server";

// The outcome of an install or uninstall: ok, and a one-line message for the user.
struct Result {
    bool ok = false;
    std::string message;
};

// Whether a registration is in place, and the file (or, on Windows, the short registry
// location) that holds it.
struct Status {
    bool installed = false;
    std::optional<std::string> path;
};

// Writes and activates the registration of current_executable().
Result install_autostart();
// Removes it; "no autostart entry was installed" (ok) when there was none.
Result uninstall_autostart();
// What cannot be read counts as not installed.
Status autostart_status();

// The command to register: the absolute path of this program's own executable file.
std::vector<std::string> current_executable();

}  // namespace tandrel::autostart
