// Windows: a value under the current user's Run key.
#include <stdexcept>

#include "autostart/formats.hpp"
#include "autostart/steps.hpp"

namespace tandrel::autostart::detail {
namespace {

RunKey& reachable(RunKey* key) {
    if (!key) throw std::runtime_error("the Windows registry cannot be reached");
    return *key;
}

}  // namespace

std::string install_windows(RunKey* key, const std::vector<std::string>& command) {
    reachable(key).set_value(WIN_RUN_VALUE, windows_run_command(command));
    return WIN_FULL_LOCATION;
}

std::optional<std::string> uninstall_windows(RunKey* key) {
    if (!reachable(key).delete_value(WIN_RUN_VALUE)) return std::nullopt;
    return std::string(WIN_SHORT_LOCATION);
}

}  // namespace tandrel::autostart::detail
