// The tandrel executable: wires this build's optional desktop components into the launcher.
#include <cstring>
#include <string>
#include <vector>

#include "autostart/autostart.hpp"
#include "input/backend.hpp"
#include "launcher/launcher.hpp"
#include "overlay/overlay_controller.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "permissions/permissions.hpp"
#include "platform/program_start.hpp"
#include "platform/system.hpp"
#include "tray/native_facility.hpp"
#include "tray/run_mode.hpp"
#include "web/browser_page.hpp"

namespace {

using tandrel::server::OptionalComponents;

OptionalComponents::AutostartAction autostart_action(tandrel::autostart::Result (*action)()) {
    return [action] {
        const tandrel::autostart::Result result = action();
        return std::pair{result.ok, result.message};
    };
}

std::optional<bool> accessibility_granted() {
    switch (tandrel::permissions::check_macos_accessibility()) {
        case tandrel::permissions::Accessibility::granted:
            return true;
        case tandrel::permissions::Accessibility::denied:
            return false;
        case tandrel::permissions::Accessibility::undetermined:
            break;
    }
    return std::nullopt;
}

OptionalComponents desktop_components() {
    OptionalComponents components;
    components.install_autostart = autostart_action(&tandrel::autostart::install_autostart);
    components.uninstall_autostart = autostart_action(&tandrel::autostart::uninstall_autostart);
    components.check_permissions = [](const tandrel::log::Logger& logger) {
        const auto backend = tandrel::input::selected();
        tandrel::permissions::check_and_warn(logger, backend && backend->wayland_native);
    };
    // Only macOS can drop injected input silently; elsewhere input is always ready. Only
    // macOS has the desktop cursor overlay.
    if (std::strcmp(tandrel::platform::platform_identifier(), "darwin") == 0) {
        components.accessibility_probe = accessibility_granted;
        components.open_accessibility_pane = &tandrel::permissions::open_macos_accessibility_pane;
        components.make_overlay = [] {
            return std::make_shared<tandrel::overlay::OverlayController>();
        };
    }
    components.show_pairing_code = [](const std::string& code, const std::string& device_name,
                                      const std::string& device_ip) {
        return tandrel::pairing_popup::show_pairing_code(code, device_name, device_ip);
    };
    components.close_pairing_code = [](const std::string& device_ip) {
        tandrel::pairing_popup::close_pairing_code(device_ip);
    };
    components.start_listeners = &tandrel::web::start_browser_page;
    return components;
}

tandrel::tray::TrayComponents tray_components() {
    tandrel::tray::TrayComponents tray;
    tray.facility = tandrel::tray::native_facility();
    tray.check_permissions = [](const tandrel::log::Logger& logger) {
        const auto backend = tandrel::input::selected();
        return tandrel::permissions::check_and_warn(logger, backend && backend->wayland_native);
    };
    tray.menu.autostart_installed = [] { return tandrel::autostart::autostart_status().installed; };
    return tray;
}

}  // namespace

int main(int argc, char** argv) {
    tandrel::platform::prepare_standard_streams();
    const tandrel::tray::TrayComponents tray = tray_components();
    return tandrel::launcher::run(tandrel::platform::program_arguments(argc, argv),
                                  desktop_components(), &tray);
}
