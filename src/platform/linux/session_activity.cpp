// Linux: the Active property of this process's session in systemd-logind, on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). A session is inactive while another
// user's session has the seat (switched to another virtual terminal or signed in through the
// display manager's "switch user"). Watched by a thread of its own, "session-watch".
#include "platform/session_activity.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "foundation/logging.hpp"
#include "platform/linux/bus.hpp"
#include "platform/system.hpp"

namespace tandrel::platform {
namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr std::chrono::milliseconds CALL_TIMEOUT{5000};

std::mutex callback_mutex;
std::function<void(bool)> callback;
std::thread watcher;
std::atomic<bool> watching{false};

void tell(bool active) {
    std::lock_guard lock(callback_mutex);
    if (callback) callback(active);
}

std::string system_bus_address() {
    const std::string given = get_env("DBUS_SYSTEM_BUS_ADDRESS").value_or("");
    return given.empty() ? "unix:path=/run/dbus/system_bus_socket" : given;
}

// This process's session object, by its process id, else by XDG_SESSION_ID.
std::string session_path(dbus::Bus& bus) {
    try {
        dbus::Message reply = bus.call(
            LOGIND, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
            [](sd_bus_message* m) {
                dbus::check(sd_bus_message_append(m, "u", static_cast<std::uint32_t>(::getpid())),
                            "append the process id");
            },
            CALL_TIMEOUT);
        const char* path = nullptr;
        dbus::check(sd_bus_message_read(reply.get(), "o", &path), "read the session");
        return path;
    } catch (const dbus::BusError&) {
    }
    const std::string id = get_env("XDG_SESSION_ID").value_or("");
    if (id.empty()) throw dbus::BusError("this process is in no login session", "");
    dbus::Message reply = bus.call(
        LOGIND, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
        [&id](sd_bus_message* m) {
            dbus::check(sd_bus_message_append(m, "s", id.c_str()), "append the session id");
        },
        CALL_TIMEOUT);
    const char* path = nullptr;
    dbus::check(sd_bus_message_read(reply.get(), "o", &path), "read the session");
    return path;
}

bool read_active(dbus::Bus& bus, const std::string& path) {
    dbus::Message reply = bus.call(
        LOGIND, path.c_str(), PROPERTIES, "Get",
        [](sd_bus_message* m) {
            dbus::check(sd_bus_message_append(m, "ss", SESSION_INTERFACE, "Active"),
                        "append the property");
        },
        CALL_TIMEOUT);
    int active = 0;
    dbus::check(sd_bus_message_read(reply.get(), "v", "b", &active), "read Active");
    return active != 0;
}

void watch() {
    set_current_thread_name("session-watch");
    try {
        dbus::Bus bus(system_bus_address());
        const std::string path = session_path(bus);
        std::optional<bool> known;
        auto changed = [&](bool active) {
            if (known == active) return;
            known = active;
            tell(active);
        };
        bool invalidated = false;
        dbus::Subscription subscription =
            bus.subscribe(path, PROPERTIES, "PropertiesChanged", [&](sd_bus_message* m) {
                const char* interface = nullptr;
                if (sd_bus_message_read(m, "s", &interface) < 0 ||
                    std::strcmp(interface, SESSION_INTERFACE) != 0) {
                    return;
                }
                const dbus::Results properties = dbus::read_options(m);
                if (const auto it = properties.find("Active"); it != properties.end()) {
                    if (const bool* active = std::get_if<bool>(&it->second)) changed(*active);
                    return;
                }
                invalidated = true;  // the names that follow may hold Active: read it anew
            });
        known = read_active(bus, path);
        if (!*known) tell(false);
        while (watching) {
            bus.process(std::chrono::milliseconds(250));
            if (std::exchange(invalidated, false)) changed(read_active(bus, path));
        }
    } catch (const dbus::BusError& e) {
        log::server_log().debug("the login session is not watched: ", e.what());
    }
}

}  // namespace

void on_session_activity(std::function<void(bool active)> changed) {
    const bool start = static_cast<bool>(changed);
    if (!start && watching.exchange(false) && watcher.joinable()) watcher.join();
    {
        std::lock_guard lock(callback_mutex);
        callback = std::move(changed);
    }
    if (start && !watching.exchange(true)) {
        if (watcher.joinable()) watcher.join();
        watcher = std::thread(watch);
    }
}

}  // namespace tandrel::platform
