#include "input/portal/implementation_watch.hpp"

#include <algorithm>
#include <memory>

#include "input/portal/current_desktop.hpp"

namespace tandrel::input::portal {
namespace {

using platform::dbus::check;
using platform::dbus::Message;

constexpr const char* DBUS_SERVICE = "org.freedesktop.DBus";
constexpr const char* DBUS_PATH = "/org/freedesktop/DBus";
constexpr const char* DBUS_INTERFACE = "org.freedesktop.DBus";
constexpr std::chrono::seconds DBUS_CALL_TIMEOUT{5};

bool has_owner(Bus& bus, const std::string& name) {
    const Message reply = bus.call(
        DBUS_SERVICE, DBUS_PATH, DBUS_INTERFACE, "NameHasOwner",
        [&](sd_bus_message* m) { check(sd_bus_message_append(m, "s", name.c_str()), "append"); },
        DBUS_CALL_TIMEOUT);
    int owned = 0;
    check(sd_bus_message_read_basic(reply.get(), 'b', &owned), "read NameHasOwner");
    return owned != 0;
}

}  // namespace

std::string remote_desktop_implementation(std::string_view current_desktop) {
    if (names_desktop(current_desktop, "GNOME")) return "org.freedesktop.impl.portal.desktop.gnome";
    if (names_desktop(current_desktop, "KDE")) return "org.freedesktop.impl.portal.desktop.kde";
    return {};
}

ImplementationWatch watch_implementations(Bus& bus, const std::vector<std::string>& names,
                                          std::function<void(const std::string&)> on_gone) {
    ImplementationWatch watch;
    // Subscribed first, so that an owner lost right after the check is still seen.
    auto watched = std::make_shared<std::vector<std::string>>();
    watch.subscription =
        bus.subscribe(DBUS_PATH, DBUS_INTERFACE, "NameOwnerChanged",
                      [watched, on_gone = std::move(on_gone)](sd_bus_message* m) {
                          const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                          if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0)
                              return;
                          if (*new_owner != '\0') return;
                          if (std::find(watched->begin(), watched->end(), name) == watched->end())
                              return;
                          on_gone(name);
                      });
    for (const auto& name : names) {
        if (!name.empty() && has_owner(bus, name)) watched->push_back(name);
    }
    watch.watched = *watched;
    return watch;
}

}  // namespace tandrel::input::portal
