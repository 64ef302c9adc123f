#include "launcher/assembly.hpp"

#include <memory>
#include <utility>

#include "autostart/autostart.hpp"
#include "input/backend.hpp"
#include "overlay/overlay_controller.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "permissions/permissions.hpp"
#include "tray/clipboard.hpp"
#include "tray/native_facility.hpp"
#include "web/browser_page.hpp"

namespace tandrel::launcher {
namespace {

server::OptionalComponents::AutostartAction autostart_action(autostart::Result (*action)()) {
    return [action] {
        const autostart::Result result = action();
        return std::pair{result.ok, result.message};
    };
}

std::optional<bool> accessibility_granted() {
    switch (permissions::check_macos_accessibility()) {
        case permissions::Accessibility::granted:
            return true;
        case permissions::Accessibility::denied:
            return false;
        case permissions::Accessibility::undetermined:
            break;
    }
    return std::nullopt;
}

}  // namespace

Assembly assemble_components(const std::string& platform) {
    Assembly assembly;
    assembly.platform = platform;
    server::OptionalComponents& components = assembly.components;
    components.install_autostart = autostart_action(&autostart::install_autostart);
    components.uninstall_autostart = autostart_action(&autostart::uninstall_autostart);
    components.check_permissions = [](const log::Logger& logger) {
        const auto backend = input::selected();
        return permissions::check_and_warn(logger, backend && backend->wayland_native);
    };
    // Only macOS can drop injected input silently; elsewhere input is always ready. Only
    // macOS has the desktop cursor overlay.
    if (platform == "darwin") {
        components.accessibility_probe = accessibility_granted;
        components.prompt_accessibility = &permissions::prompt_macos_accessibility;
        components.open_accessibility_pane = &permissions::open_macos_accessibility_pane;
        components.make_overlay = [] { return std::make_shared<overlay::OverlayController>(); };
    }
    components.show_pairing_code = [](const std::string& code, const std::string& device_name,
                                      const std::string& device_ip) {
        return pairing_popup::show_pairing_code(code, device_name, device_ip);
    };
    components.close_pairing_code = [](const std::string& device_ip) {
        pairing_popup::close_pairing_code(device_ip);
    };
    components.listeners.push_back(&web::make_browser_page);
    components.end_pairing_dialogs = [] { pairing_popup::end_pairing_dialogs(); };

    if (auto facility = tray::native_facility()) {
        tray::TrayComponents tray;
        tray.facility = std::move(facility);
        tray.menu.autostart_installed = [] { return autostart::autostart_status().installed; };
        tray.menu.write_browser_page = &web::write_connect_page;
        tray.menu.copy_to_clipboard = [](const std::string& text) {
            return tray::copy_to_clipboard(text);
        };
        assembly.tray = std::move(tray);
    }
    return assembly;
}

}  // namespace tandrel::launcher
