// The tray icon's menu: the pairing code, the server's status and its LAN address in view, and
// the desktop actions (show, copy or rotate the code, copy the address, forget every phone,
// open the Accessibility settings, run at login, quit).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "permissions/permissions.hpp"
#include "platform/network_profile.hpp"
#include "server/server.hpp"
#include "tray/address_cache.hpp"
#include "tray/facility.hpp"

namespace tandrel::tray {

// What the menu reaches outside the server. Run-at-login is required; the popup and the
// permission component are optional (an empty member: not part of the program).
struct MenuComponents {
    std::string platform;  // the platform identifier; empty: this machine's
    std::function<bool()> autostart_installed;
    std::function<std::pair<bool, std::string>()> install_autostart;
    std::function<std::pair<bool, std::string>()> uninstall_autostart;
    // Shows the pairing code alone in the popup; whether it was shown does not matter here.
    std::function<void(const std::string& code)> show_pairing_code;
    std::function<void()> open_accessibility_pane;
    // The log file when the log goes to one (the menu then has "Open log"); empty: it does not.
    std::string log_file;
    // Writes the owner-only page that connects a phone's browser (the page's address and QR
    // code) into the given folder (the state file's) and gives its path, or nothing when the
    // browser page is off; empty: the menu has no such item.
    std::function<std::optional<std::string>(const std::string& folder)> write_browser_page;
    // Opens a file of ours with the desktop's program for it; empty: the platform's opener.
    std::function<void(const std::string& path)> open_file;
    // Empty members take the real clipboard, LAN addresses and monotonic clock.
    std::function<bool(const std::string&)> copy_to_clipboard;
    AddressCache::Source local_addresses;
    AddressCache::Clock clock;
    // The kinds of the connected networks, asked at each opening; empty: the system's.
    std::function<platform::NetworkProfiles()> network_profiles;
    // Whether the server listens; false: the status line says that the ports are taken.
    // Empty: it always does.
    std::function<bool()> listening;
};

// The texts of the menu's computed lines.
std::string code_line(const std::string& code);
// With every connected network a public one (Windows' firewall lets no phone in there unless
// the user allowed it) the status line says so, and the two ways out.
std::string status_line(const json::Value& server_id, std::size_t devices,
                        platform::NetworkProfiles networks = platform::NetworkProfiles::unknown);
std::string address_line(const std::vector<std::string>& addresses, long long tcp_port);
std::string autostart_line(bool installed);

// Builds the menu for the running `server`, which must outlive it. The Accessibility item is
// there only on macOS with the summary's grant exactly denied, "Open log" only with a log
// file. Throws std::runtime_error when
// the run-at-login component is missing.
Menu build_menu(server::Server& server, const permissions::Summary& summary,
                const MenuComponents& components);

}  // namespace tandrel::tray
