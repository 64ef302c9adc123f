// The desktop-specific portal behind the RemoteDesktop portal (xdg-desktop-portal-gnome,
// xdg-desktop-portal-kde) can die on its own. The portal then sends no Closed signal and keeps
// answering calls, but nothing reaches the desktop any more. Its bus name losing its owner is
// the one sign of that, and costs nothing to watch.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/bus.hpp"

namespace tandrel::input::portal {

using platform::dbus::Bus;
using platform::dbus::Subscription;

// The bus name of the implementation that serves RemoteDesktop on the desktop named by
// XDG_CURRENT_DESKTOP (GNOME, KDE); empty for others. The portal may start other desktops'
// implementations too (xdg-desktop-portal 1.16 on GNOME starts KDE's), so only this one counts.
std::string remote_desktop_implementation(std::string_view current_desktop);

struct ImplementationWatch {
    Subscription subscription;
    std::vector<std::string> watched;  // the names that had an owner when the watch began
};

// Watches whichever of `names` have an owner now; `on_gone` gets the name of one that loses
// it, while Bus::process dispatches. Throws BusError.
ImplementationWatch watch_implementations(Bus& bus, const std::vector<std::string>& names,
                                          std::function<void(const std::string&)> on_gone);

}  // namespace tandrel::input::portal
