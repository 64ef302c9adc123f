// The Linux tray icon: a StatusNotifierItem (org.kde.StatusNotifierItem) registered with the
// desktop's org.kde.StatusNotifierWatcher, its menu as a com.canonical.dbusmenu object, and
// notifications through org.freedesktop.Notifications, all on the session bus. Any
// StatusNotifierItem host shows it: KDE Plasma, XFCE's Status Tray, GNOME with the
// AppIndicator extension.
//
// The icon loop runs the bus on the thread that calls run(). notify(), refresh_menu() and stop()
// may be called from any thread; the loop carries them out in the order they were asked for.
// An interrupt (Ctrl-C, SIGTERM) ends the loop as Quit does, and so does the end of the
// session bus.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tray/facility.hpp"

namespace tandrel::tray::sni {

inline constexpr const char* WATCHER_SERVICE = "org.kde.StatusNotifierWatcher";
inline constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
inline constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

struct SniOptions {
    std::string bus_address;  // empty: this user's session bus
    std::chrono::milliseconds call_timeout{5000};
};

// Creating an icon throws std::runtime_error when there is no session bus, no watcher on it, no
// host registered with the watcher, or the watcher refuses the item; unavailable() says the
// first three before anything starts.
std::shared_ptr<TrayFacility> make_facility(SniOptions options = {});

}  // namespace tandrel::tray::sni
