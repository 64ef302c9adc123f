// Where each registration lives and the exact texts written there.
#pragma once

#include <string>
#include <vector>

namespace tandrel::autostart::detail {

// Locations under the user's home folder.
std::string macos_plist_path(const std::string& home);
// The run-at-login agent's log folder, ~/Library/Logs/Tandrel, owner-only: the log holds the
// pairing code.
std::string macos_log_folder(const std::string& home);
std::string linux_systemd_path(const std::string& home);
std::string linux_desktop_path(const std::string& home);

inline constexpr const char* LINUX_UNIT_NAME = "tandrel.service";

// The Windows Run key under HKEY_CURRENT_USER, and the two texts that name the registration
// in messages (the short one with a horizontal ellipsis).
inline constexpr const char* WIN_RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* WIN_FULL_LOCATION =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Tandrel";
inline constexpr const char* WIN_SHORT_LOCATION = "HKCU\\\u2026\\Run\\Tandrel";

// The launchd property list; each argument XML-escaped (&, <, >) in its own string element,
// an interactive process type, standard output and error in `log_folder`.
std::string macos_plist_contents(const std::vector<std::string>& command,
                                 const std::string& log_folder);
// The systemd user unit; an argument with a space stands in single quotes on ExecStart.
std::string linux_unit_contents(const std::vector<std::string>& command);
// The autostart desktop entry; an argument with a space stands in double quotes on Exec.
std::string linux_desktop_contents(const std::vector<std::string>& command);
// The Run value's data; an argument with a space stands in double quotes.
std::string windows_run_command(const std::vector<std::string>& command);

}  // namespace tandrel::autostart::detail
