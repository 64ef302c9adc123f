// Linux: a systemd user unit when systemctl is on the search path, else an autostart desktop
// entry.
#include "autostart/formats.hpp"
#include "autostart/steps.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace tandrel::autostart::detail {
namespace {

// Runs `systemctl --user <arguments>` to its end; its exit status is not looked at.
void systemctl_user(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::RunOptions options;
    options.out = platform::Output::inherit;
    options.err = platform::Output::discard;
    platform::run_program(argv, options);
}

}  // namespace

std::string install_linux(const std::string& home, const std::vector<std::string>& command) {
    if (platform::find_on_path("systemctl")) {
        const std::string unit = linux_systemd_path(home);
        write_text_file(unit, linux_unit_contents(command));
        systemctl_user({"daemon-reload"});
        systemctl_user({"enable", "--now", LINUX_UNIT_NAME});
        return unit;
    }
    const std::string entry = linux_desktop_path(home);
    write_text_file(entry, linux_desktop_contents(command));
    return entry;
}

std::optional<std::string> uninstall_linux(const std::string& home) {
    std::optional<std::string> removed;
    const std::string unit = linux_systemd_path(home);
    if (platform::path_exists(unit)) {
        if (platform::find_on_path("systemctl")) {
            systemctl_user({"disable", "--now", LINUX_UNIT_NAME});
            systemctl_user({"daemon-reload"});
        }
        delete_file(unit);
        removed = unit;
    }
    const std::string entry = linux_desktop_path(home);
    if (platform::path_exists(entry)) {
        delete_file(entry);
        removed = entry;
    }
    return removed;
}

}  // namespace tandrel::autostart::detail
