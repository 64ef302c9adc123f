// The process-wide pairing popup.
#include "pairing_popup/pairing_popup.hpp"

#include "pairing_popup/dialogs.hpp"
#include "pairing_popup/launcher.hpp"
#include "platform/system.hpp"

namespace tandrel::pairing_popup {
namespace {

// Never destroyed: a dialog thread may still be running while the process ends.
detail::Launcher& process_launcher() {
    static auto* launcher = new detail::Launcher(
        detail::Launcher::ClosableDialog([](const std::string& code, const std::string& message,
                                            const std::string& title,
                                            const std::shared_ptr<Cancellation>& close) {
            detail::DialogEnv env;
            env.close = close;
            detail::show_native(code, message, title, env);
        }),
        [] { return platform::monotonic_seconds(); }, log::server_log());
    return *launcher;
}

}  // namespace

bool show_pairing_code(const std::string& code, const std::string& device_name,
                       const std::string& device_ip, const std::string& title) noexcept {
    try {
        return process_launcher().show(code, device_name, device_ip, title);
    } catch (...) {
        return false;  // the launcher itself could not be made
    }
}

bool close_pairing_code(const std::string& device_ip) noexcept {
    try {
        return process_launcher().close_for(device_ip);
    } catch (...) {
        return false;
    }
}

}  // namespace tandrel::pairing_popup
