// The process-wide pairing popup.
#include "pairing_popup/pairing_popup.hpp"

#include "pairing_popup/dialog_gate.hpp"
#include "pairing_popup/dialogs.hpp"
#include "platform/system.hpp"

namespace tandrel::pairing_popup {
namespace {

// Never destroyed: a dialog thread may still be running while the process ends.
detail::DialogGate& process_dialog_gate() {
    static auto* gate = new detail::DialogGate(
        detail::DialogGate::ClosableDialog(
            [](const std::string& code, const std::string& message, const std::string& title,
               const std::shared_ptr<platform::Cancellation>& close) {
                detail::DialogEnv env;
                env.close = close;
                detail::show_native(code, message, title, env);
            }),
        [] { return platform::monotonic_seconds(); }, log::server_log());
    return *gate;
}

}  // namespace

bool show_pairing_code(const std::string& code, const std::string& device_name,
                       const std::string& device_ip, const std::string& title) noexcept {
    try {
        // A dialog program that cannot reach a display fails, but under load it may not fail
        // within the gate's wait: it showed nothing all the same.
        const bool up = process_dialog_gate().show(code, device_name, device_ip, title);
        return up && detail::display_usable();
    } catch (...) {
        return false;  // the gate itself could not be made
    }
}

void end_pairing_dialogs() noexcept {
    try {
        process_dialog_gate().end_all();
    } catch (...) {
        // The gate itself could not be made: no dialog either.
    }
}

bool close_pairing_code(const std::string& device_ip) noexcept {
    try {
        return process_dialog_gate().close_for(device_ip);
    } catch (...) {
        return false;
    }
}

}  // namespace tandrel::pairing_popup
