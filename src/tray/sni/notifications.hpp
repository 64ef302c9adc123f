// Desktop notifications through org.freedesktop.Notifications on the session bus: a title, a
// message and the program's picture. Sent without waiting for the reply; a failure (no
// notification service) is logged when the reply arrives.
//
// Not thread-safe: used on the thread that runs the bus.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/bus.hpp"
#include "tray/icon_image.hpp"

namespace tandrel::tray::sni {

inline constexpr const char* NOTIFICATIONS_SERVICE = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";

class Notifier {
  public:
    Notifier(platform::dbus::Bus& bus, std::string app_name, Image image);

    void notify(const std::string& message, const std::string& title);

  private:
    bool body_markup();

    platform::dbus::Bus& bus_;
    std::string app_name_;
    Image image_;
    std::optional<bool> body_markup_;  // asked once, at the first notification
};

// The message as a body the server reads as markup: &, < and > written as entities.
std::string markup_escaped(const std::string& text);

}  // namespace tandrel::tray::sni
