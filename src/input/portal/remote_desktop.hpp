// A remote-desktop session of the XDG desktop portal (org.freedesktop.portal.RemoteDesktop on
// the session bus), through which the desktop accepts input from this program.
//
// Opening a session is the portal's handshake: CreateSession, SelectDevices (keyboard and
// pointer, persisting the permission until the user revokes it, with the restore token of the
// last run when there is one) and Start, each answered by a Response signal on its request
// object. Start may show the desktop's approval dialog; with a valid restore token it does
// not. Each Start hands out a new single-use token, which replaces the stored one.
//
// A session the desktop closes (its Closed signal, or calls failing after it) or whose
// desktop-specific portal loses its bus name (implementation_watch.hpp) is reopened on the next
// notification, with one log line; while reopening fails, notifications fail for
// REOPEN_PAUSE without asking the portal again, so a stream of pointer moves does not bring
// up one dialog after another.
//
// Thread-safe: notifications from several threads are sent one at a time. Every notification
// waits for the portal's reply and throws std::runtime_error when the portal refuses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "input/portal/implementation_watch.hpp"
#include "input/portal/restore_token.hpp"
#include "platform/linux/bus.hpp"

namespace tandrel::input::portal {

using platform::dbus::append_options;
using platform::dbus::Bus;
using platform::dbus::BusError;
using platform::dbus::check;
using platform::dbus::Message;
using platform::dbus::Options;
using platform::dbus::OptionValue;
using platform::dbus::read_options;
using platform::dbus::Results;
using platform::dbus::Subscription;

inline constexpr const char* PORTAL_SERVICE = "org.freedesktop.portal.Desktop";
inline constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
inline constexpr const char* REMOTE_DESKTOP_INTERFACE = "org.freedesktop.portal.RemoteDesktop";

// No portal answered, or it has no RemoteDesktop interface.
struct PortalUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The user or the desktop refused the session; `by_user` when the user cancelled the dialog.
struct PortalDeclined : std::runtime_error {
    PortalDeclined(const std::string& what, bool cancelled_by_user)
        : std::runtime_error(what), by_user(cancelled_by_user) {}
    bool by_user;
};

struct PortalOptions {
    std::string bus_address;  // empty: this user's session bus
    std::string token_file;   // empty: no token is kept and every start asks the user
    // The first call, which may wait while the bus starts the portal (1-3 s on a loaded
    // machine): reading the portal's version.
    std::chrono::milliseconds activation_timeout{std::chrono::seconds(25)};
    std::chrono::milliseconds call_timeout{5000};
    std::chrono::milliseconds approval_timeout{std::chrono::minutes(2)};
    // The desktop-specific portal whose end closes the session (implementation_watch.hpp);
    // empty: none is watched.
    std::string implementation;
};

// Device types of SelectDevices and Start.
inline constexpr std::uint32_t DEVICE_KEYBOARD = 1, DEVICE_POINTER = 2;
// Discrete scroll axes.
inline constexpr std::uint32_t AXIS_VERTICAL = 0, AXIS_HORIZONTAL = 1;

class RemoteDesktop {
  public:
    static constexpr std::chrono::seconds REOPEN_PAUSE{10};

    // Connects and opens a session. Throws PortalUnavailable or PortalDeclined.
    explicit RemoteDesktop(PortalOptions options);
    ~RemoteDesktop();
    RemoteDesktop(const RemoteDesktop&) = delete;
    RemoteDesktop& operator=(const RemoteDesktop&) = delete;

    void pointer_motion(double dx, double dy);
    void pointer_button(int button, bool pressed);
    void pointer_axis_discrete(std::uint32_t axis, int steps);
    // A continuous scroll (dy > 0 down, dx > 0 right) that ends here, as a wheel's does.
    void pointer_axis(double dx, double dy);
    void keyboard_keycode(int keycode, bool pressed);
    void keyboard_keysym(std::uint32_t keysym, bool pressed);

    // Increases each time a session is opened (1 after construction).
    int sessions_opened() const;

  private:
    struct Response {
        std::uint32_t code;
        Results results;
    };

    void open_session();
    // Calls a request method: `leading` appends the arguments before the options, to which
    // the handle token is added; then waits up to `timeout` for the Response signal.
    Response request(const char* member, const std::function<void(sd_bus_message*)>& leading,
                     Options options, std::chrono::milliseconds timeout);
    void keep_restore_token(const std::string& token, bool used_one);
    std::uint32_t portal_version();
    void drop_session();
    void ensure_session();
    void notify(const char* member, const std::function<void(sd_bus_message*)>& append,
                const Options& options = {});

    const PortalOptions options_;
    const RestoreTokenFile token_file_;
    mutable std::mutex mutex_;
    Bus bus_;
    std::string sender_;  // the unique name as request paths spell it
    std::uint32_t version_ = 1;
    int requests_ = 0;
    int sessions_opened_ = 0;
    std::string session_;  // the session handle; empty while there is no session
    bool closed_ = false;  // the desktop closed the session
    Subscription closed_subscription_;
    ImplementationWatch implementation_watch_;
    std::string implementation_gone_;  // the desktop-specific portal that lost its name
    std::optional<std::chrono::steady_clock::time_point> reopen_not_before_;
    std::string reopen_failure_;
};

}  // namespace tandrel::input::portal
