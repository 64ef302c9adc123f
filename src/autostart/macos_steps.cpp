// macOS: a launchd agent property list in ~/Library/LaunchAgents, logging into an owner-only
// folder under ~/Library/Logs.
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "autostart/formats.hpp"
#include "autostart/steps.hpp"
#include "platform/files.hpp"
#include "platform/macos_tools.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace tandrel::autostart::detail {
namespace {

// How long `launchctl list` may take to say which process runs the agent.
constexpr double LAUNCHCTL_LIST_SECONDS = 10.0;

// Whether this process is the job that launchd started from the agent: launchd names the job
// in XPC_SERVICE_NAME, and `launchctl list LABEL` gives the PID of the job's running process.
bool this_process_is_the_agent() {
    if (platform::get_env("XPC_SERVICE_NAME") == std::optional<std::string>(APP_LABEL)) return true;
    platform::RunOptions options;
    options.out = platform::Output::capture;
    options.err = platform::Output::discard;
    options.timeout_seconds = LAUNCHCTL_LIST_SECONDS;
    platform::RunResult listed;
    try {
        listed = platform::run_program(
            {platform::macos_tool(platform::MacosTool::launchctl), "list", APP_LABEL}, options);
    } catch (const std::exception&) {
        return false;  // the unload that follows reports a launchctl that cannot start
    }
    if (listed.timed_out || listed.exit_status != 0) return false;
    static const std::regex pid_line(R"re("PID"\s*=\s*([0-9]+);)re");
    std::smatch match;
    if (!std::regex_search(listed.out, match, pid_line)) return false;
    return match[1].str() == std::to_string(::getpid());
}

// Takes the agent of an earlier registration out of the running login session.
void launchctl_unload(const std::string& plist) {
    platform::RunOptions options;
    options.out = platform::Output::discard;
    options.err = platform::Output::discard;
    platform::run_program({platform::macos_tool(platform::MacosTool::launchctl), "unload", plist},
                          options);
}

// Takes the agent of an earlier registration out of the running login session, unless its
// job is this very process: unloading it would end this process (SIGTERM). The file is
// written or deleted all the same, and launchd reads it at the next login.
void unload_unless_this_process(const std::string& plist) {
    if (this_process_is_the_agent()) return;
    launchctl_unload(plist);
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
    unload_unless_this_process(plist);
    return plist;
}

std::optional<std::string> uninstall_macos(const std::string& home) {
    const std::string plist = macos_plist_path(home);
    if (!platform::path_exists(plist)) return std::nullopt;
    unload_unless_this_process(plist);
    delete_file(plist);
    return plist;
}

}  // namespace tandrel::autostart::detail
