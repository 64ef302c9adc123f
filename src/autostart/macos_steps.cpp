// macOS: a launchd agent property list in ~/Library/LaunchAgents.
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

}  // namespace

std::string install_macos(const std::string& home, const std::vector<std::string>& command) {
    const std::string plist = macos_plist_path(home);
    write_text_file(plist, macos_plist_contents(command));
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
