#include "tray/menu.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/macos_tools.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "server/session.hpp"
#include "tray/clipboard.hpp"

namespace tandrel::tray {
namespace {

const char* const TITLE = "Tandrel";
const char* const TITLE_OK = "Tandrel \u2713";
const char* const TITLE_FAILED = "Tandrel \u2717";

std::string counted(std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The menu's own state and its operations; every item holds it alive.
class MenuState {
  public:
    MenuState(server::Server& server, MenuComponents components)
        : server_(server),
          components_(std::move(components)),
          cache_(components_.local_addresses, components_.clock) {}

    bool has_browser_page() const { return static_cast<bool>(components_.write_browser_page); }
    std::string code_text() const { return code_line(server_.pairing_code()); }
    std::string status_text() const {
        if (components_.listening && !components_.listening())
            return std::string("Status:  waiting \u2014 ") + server::PORTS_IN_USE;
        return status_line(server_.state().server_id(), server_.state().device_count(),
                           components_.network_profiles());
    }
    std::string ip_text() { return address_line(cache_.cached_ips(), server_.tcp_port()); }
    std::string autostart_status_text() const {
        return autostart_line(components_.autostart_installed());
    }

    void show_code_popup(TrayIcon& icon) const {
        const std::string code = server_.pairing_code();
        if (components_.show_pairing_code) {
            components_.show_pairing_code(code);
        } else {
            icon.notify("Pairing code: " + code, TITLE);
        }
    }
    void copy_code(TrayIcon& icon) const {
        const std::string code = server_.pairing_code();
        if (components_.copy_to_clipboard(code)) {
            icon.notify("Pairing code " + code + " copied", TITLE);
        } else {
            icon.notify("Could not copy to clipboard", TITLE);
        }
    }
    void copy_ip(TrayIcon& icon) {
        const std::vector<std::string> addresses = cache_.cached_ips();
        if (!addresses.empty() && components_.copy_to_clipboard(addresses.front())) {
            icon.notify("IP " + addresses.front() + " copied", TITLE);
        } else {
            icon.notify("No LAN address to copy", TITLE);
        }
    }
    void rotate_code(TrayIcon& icon) const {
        const std::string code = server_.rotate_pairing_code();
        icon.refresh_menu();
        icon.notify("New pairing code: " + code, TITLE);
        if (components_.show_pairing_code) components_.show_pairing_code(code);
    }
    void unpair_all(TrayIcon& icon) const {
        const std::size_t forgotten = server_.unpair_all();
        icon.refresh_menu();
        icon.notify("Unpaired " + counted(forgotten, "device"), TITLE);
    }
    void open_log(TrayIcon& icon) const {
        try {
            components_.open_file(components_.log_file);
        } catch (const std::exception&) {
            icon.notify("Log file: " + components_.log_file, TITLE);
        }
    }
    void connect_browser(TrayIcon& icon) const {
        try {
            const std::filesystem::path state(server_.state().path());
            const std::optional<std::string> page =
                components_.write_browser_page(state.parent_path().string());
            if (!page) {
                icon.notify(
                    "The browser page is off (started with --no-web, or its port was "
                    "taken)",
                    TITLE);
                return;
            }
            components_.open_file(*page);
        } catch (const std::exception& e) {
            icon.notify(std::string("Could not show the browser page: ") + e.what(), TITLE);
        }
    }
    void open_accessibility() const {
        if (components_.open_accessibility_pane) components_.open_accessibility_pane();
    }
    static void autostart_action(TrayIcon& icon,
                                 const std::function<std::pair<bool, std::string>()>& action) {
        const auto [ok, message] = action();
        icon.refresh_menu();
        icon.notify(message, ok ? TITLE_OK : TITLE_FAILED);
    }
    void install_autostart_cb(TrayIcon& icon) const {
        autostart_action(icon, components_.install_autostart);
    }
    void uninstall_autostart_cb(TrayIcon& icon) const {
        autostart_action(icon, components_.uninstall_autostart);
    }

  private:
    server::Server& server_;
    const MenuComponents components_;
    AddressCache cache_;
};

// The desktop's program for a file: "open" on macOS, the shell on Windows, xdg-open
// elsewhere. The path is the program's own, never text from outside. Throws when nothing
// could be started.
void open_with_desktop(const std::string& path, const std::string& platform_id) {
    if (platform_id.rfind("win", 0) == 0) {
        platform::shell_open(path);
    } else {
        platform::spawn_detached(
            {platform_id == "darwin" ? platform::macos_tool(platform::MacosTool::open)
                                     : std::string("xdg-open"),
             path},
            platform::Output::discard);
    }
}

MenuItem line(MenuText text) {
    MenuItem item;
    item.text = std::move(text);
    item.enabled = false;
    return item;
}

}  // namespace

std::string code_line(const std::string& code) {
    return "Pairing code:  " + code;
}

std::string status_line(const json::Value& server_id, std::size_t devices,
                        platform::NetworkProfiles networks) {
    const std::string id =
        server_id.is_string() ? server_id.as_string() : text::text_form(server_id);
    std::string line = "Status:  running (" + utf8::cut(id, 8) + "\u2026) \u2022 " +
                       counted(devices, "paired device");
    if (networks == platform::NetworkProfiles::only_public) {
        line +=
            " \u2022 Public network: phones cannot connect \u2014 make the network Private, or "
            "allow Tandrel on public networks in Windows Firewall";
    }
    return line;
}

std::string address_line(const std::vector<std::string>& addresses, long long tcp_port) {
    if (addresses.empty()) return "Wi-Fi:  (no LAN address)";
    std::string text = "Wi-Fi:  " + addresses.front();
    if (addresses.size() > 1) text += "  (+" + std::to_string(addresses.size() - 1) + ")";
    return text + " : " + std::to_string(tcp_port);
}

std::string autostart_line(bool installed) {
    return installed ? "Autostart:  on" : "Autostart:  off";
}

Menu build_menu(server::Server& server, const permissions::Summary& summary,
                const MenuComponents& components) {
    if (!components.autostart_installed || !components.install_autostart ||
        !components.uninstall_autostart) {
        throw std::runtime_error("the run-at-login component is not part of this build");
    }
    MenuComponents filled = components;
    if (filled.platform.empty()) filled.platform = platform::platform_identifier();
    if (!filled.copy_to_clipboard)
        filled.copy_to_clipboard = [](const std::string& text) { return copy_to_clipboard(text); };
    if (!filled.local_addresses) filled.local_addresses = &server::Server::local_ipv4_addresses;
    if (!filled.clock) filled.clock = &platform::monotonic_seconds;
    if (!filled.network_profiles) filled.network_profiles = &platform::connected_network_profiles;
    if (!filled.open_file) {
        filled.open_file = [platform_id = filled.platform](const std::string& path) {
            open_with_desktop(path, platform_id);
        };
    }
    const bool accessibility_item = filled.platform == "darwin" && summary.accessibility_denied();
    auto menu = std::make_shared<MenuState>(server, std::move(filled));

    auto act = [menu](void (MenuState::*action)(TrayIcon&)) {
        return [menu, action](TrayIcon& icon) { ((*menu).*action)(icon); };
    };
    auto act_const = [menu](void (MenuState::*action)(TrayIcon&) const) {
        return [menu, action](TrayIcon& icon) { ((*menu).*action)(icon); };
    };

    Menu items;
    items.push_back(line([menu] { return menu->code_text(); }));
    items.push_back(line([menu] { return menu->status_text(); }));
    items.push_back(line([menu] { return menu->ip_text(); }));
    items.push_back(MenuItem::make_separator());
    MenuItem show = MenuItem::fixed("Show pairing code", act_const(&MenuState::show_code_popup));
    show.is_default = true;
    items.push_back(std::move(show));
    items.push_back(MenuItem::fixed("Copy code", act_const(&MenuState::copy_code)));
    items.push_back(MenuItem::fixed("Copy IP address", act(&MenuState::copy_ip)));
    items.push_back(MenuItem::fixed("Rotate code", act_const(&MenuState::rotate_code)));
    if (menu->has_browser_page()) {
        items.push_back(MenuItem::fixed("Connect a phone's browser\u2026",
                                        act_const(&MenuState::connect_browser)));
    }
    items.push_back(MenuItem::make_separator());
    items.push_back(MenuItem::fixed("Unpair all devices", act_const(&MenuState::unpair_all)));
    if (accessibility_item) {
        items.push_back(MenuItem::make_separator());
        items.push_back(MenuItem::fixed("\u26a0 Open Accessibility settings",
                                        [menu](TrayIcon&) { menu->open_accessibility(); }));
    }
    items.push_back(MenuItem::make_separator());
    MenuItem autostart;
    autostart.text = [menu] { return menu->autostart_status_text(); };
    autostart.submenu.push_back(
        MenuItem::fixed("Install at login", act_const(&MenuState::install_autostart_cb)));
    autostart.submenu.push_back(
        MenuItem::fixed("Uninstall", act_const(&MenuState::uninstall_autostart_cb)));
    items.push_back(std::move(autostart));
    if (!components.log_file.empty()) {
        items.push_back(MenuItem::fixed("Open log", act_const(&MenuState::open_log)));
    }
    items.push_back(MenuItem::make_separator());
    items.push_back(MenuItem::fixed("Quit", [](TrayIcon& icon) { icon.stop(); }));
    return items;
}

}  // namespace tandrel::tray
