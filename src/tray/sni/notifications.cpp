#include "tray/sni/notifications.hpp"

#include <chrono>
#include <cstdint>

#include "tray/tray_log.hpp"

namespace tandrel::tray::sni {
namespace {

using platform::dbus::check;

constexpr const char* NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications";
constexpr std::int32_t DEFAULT_EXPIRY = -1;  // the server's own time-out

int on_notify_reply(sd_bus_message* reply, void*, sd_bus_error*) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr) {
        tray_log().warning("notification not shown: ",
                           error->message != nullptr ? error->message : error->name);
    }
    return 0;
}

// The "image-data" hint: (width, height, rowstride, has alpha, bits per sample, channels, data).
void append_image_hint(sd_bus_message* m, const Image& image) {
    check(sd_bus_message_open_container(m, 'e', "sv"), "append the picture");
    check(sd_bus_message_append(m, "s", "image-data"), "append the picture");
    check(sd_bus_message_open_container(m, 'v', "(iiibiiay)"), "append the picture");
    check(sd_bus_message_open_container(m, 'r', "iiibiiay"), "append the picture");
    check(sd_bus_message_append(m, "iiibii", image.width, image.height, image.width * 4, 1, 8, 4),
          "append the picture");
    check(sd_bus_message_append_array(m, 'y', image.pixels.data(), image.pixels.size()),
          "append the picture");
    for (int level = 0; level < 3; ++level)
        check(sd_bus_message_close_container(m), "append the picture");
}

}  // namespace

std::string markup_escaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '&') {
            escaped += "&amp;";
        } else if (c == '<') {
            escaped += "&lt;";
        } else if (c == '>') {
            escaped += "&gt;";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

Notifier::Notifier(platform::dbus::Bus& bus, std::string app_name, Image image)
    : bus_(bus), app_name_(std::move(app_name)), image_(std::move(image)) {}

bool Notifier::body_markup() {
    if (body_markup_) return *body_markup_;
    body_markup_ = false;
    try {
        platform::dbus::Message reply =
            bus_.call(NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE,
                      "GetCapabilities", nullptr, std::chrono::seconds(2));
        check(sd_bus_message_enter_container(reply.get(), 'a', "s"), "read the capabilities");
        const char* capability = nullptr;
        while (check(sd_bus_message_read_basic(reply.get(), 's', &capability),
                     "read the capabilities") > 0) {
            if (std::string(capability) == "body-markup") body_markup_ = true;
        }
    } catch (const platform::dbus::BusError&) {
        // No service to ask: the notification below reports it.
    }
    return *body_markup_;
}

void Notifier::notify(const std::string& message, const std::string& title) {
    const std::string body = body_markup() ? markup_escaped(message) : message;
    sd_bus_message* raw = nullptr;
    check(sd_bus_message_new_method_call(bus_.get(), &raw, NOTIFICATIONS_SERVICE,
                                         NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE, "Notify"),
          "create a notification");
    const platform::dbus::Message call(raw);
    check(sd_bus_message_append(raw, "susss", app_name_.c_str(), std::uint32_t{0}, "",
                                title.c_str(), body.c_str()),
          "append the notification");
    check(sd_bus_message_append(raw, "as", 0), "append the notification");
    check(sd_bus_message_open_container(raw, 'a', "{sv}"), "append the notification");
    append_image_hint(raw, image_);
    check(sd_bus_message_close_container(raw), "append the notification");
    check(sd_bus_message_append(raw, "i", DEFAULT_EXPIRY), "append the notification");
    check(sd_bus_call_async(bus_.get(), nullptr, raw, on_notify_reply, nullptr, 0),
          "send the notification");
}

}  // namespace tandrel::tray::sni
