// The platform steps of run-at-login registration and the operations built on them, with the
// platform, the home folder and the Run key passed in so that every platform is tested.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.hpp"
#include "autostart/run_key.hpp"

namespace tandrel::autostart::detail {

struct Context {
    std::string platform;       // the platform identifier
    std::string home;           // the user's home folder
    RunKey* run_key = nullptr;  // Windows only; null when the registry cannot be reached
};

// Each install step returns the location it wrote; each uninstall step the location it
// removed, or nothing when nothing was there. Failures are thrown as std::runtime_error (or
// platform::ProgramNotFound / SpawnFailed for a command that cannot be started).
std::string install_macos(const std::string& home, const std::vector<std::string>& command);
std::optional<std::string> uninstall_macos(const std::string& home);
std::string install_linux(const std::string& home, const std::vector<std::string>& command);
std::optional<std::string> uninstall_linux(const std::string& home);
std::string install_windows(RunKey* key, const std::vector<std::string>& command);
std::optional<std::string> uninstall_windows(RunKey* key);

Result install_autostart(const Context& context, const std::vector<std::string>& command);
Result uninstall_autostart(const Context& context);
Status autostart_status(const Context& context);

// Files as the steps need them; failures are thrown with the system's error text. Whether a
// file exists is platform::path_exists.
void write_text_file(const std::string& path, const std::string& contents);
void delete_file(const std::string& path);

}  // namespace tandrel::autostart::detail
