// macOS: a launchd agent property list in ~/Library/LaunchAgents, logging into an owner-only
// folder under ~/Library/Logs.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "autostart/formats.hpp"
#include "autostart/steps.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace tandrel::autostart::detail {
namespace {

// Takes the agent of an earlier registration out of the running login session.
void launchctl_unload(const std::string& plist) {
    platform::RunOptions options;
    options.out = platform::Output::discard;
    options.err = platform::Output::discard;
    platform::run_program({"launchctl", "unload", plist}, options);
}

// Where macOS runs a downloaded app it has not moved (App Translocation): a read-only copy at a
// random path that is gone after a restart.
constexpr const char* TRANSLOCATED = "/AppTranslocation/";

void refuse_translocated(const std::vector<std::string>& command) {
    if (command.empty() || command.front().find(TRANSLOCATED) == std::string::npos) return;
    throw std::runtime_error(
        "Tandrel runs from a temporary copy that macOS made of the downloaded app, which is "
        "gone after a restart; move Tandrel to the Applications folder, open it from there and "
        "install at login again");
}

// The log folder, created owner-only (and made so when it exists).
void make_log_folder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    if (error) throw std::runtime_error("cannot prepare " + folder + ": " + error.message());
}

}  // namespace

std::string install_macos(const std::string& home, const std::vector<std::string>& command) {
    refuse_translocated(command);
    const std::string plist = macos_plist_path(home);
    const std::string logs = macos_log_folder(home);
    make_log_folder(logs);
    write_text_file(plist, macos_plist_contents(command, logs));
    // The new registration takes effect at the next login.
    launchctl_unload(plist);
    return plist;
}

std::optional<std::string> uninstall_macos(const std::string& home) {
    const std::string plist = macos_plist_path(home);
    if (!platform::path_exists(plist)) return std::nullopt;
    launchctl_unload(plist);
    delete_file(plist);
    return plist;
}

}  // namespace tandrel::autostart::detail
