#include "input/portal/remote_desktop.hpp"

#include <algorithm>

#include "foundation/logging.hpp"
#include "platform/files.hpp"

namespace tandrel::input::portal {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* REQUEST_INTERFACE = "org.freedesktop.portal.Request";
constexpr const char* SESSION_INTERFACE = "org.freedesktop.portal.Session";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// The error the portal answers calls on a session it no longer knows with.
constexpr const char* ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";

// Persist the permission until the user revokes it.
constexpr std::uint32_t PERSIST_UNTIL_REVOKED = 2;
// Response codes of a request.
constexpr std::uint32_t RESPONSE_SUCCESS = 0, RESPONSE_CANCELLED = 1, RESPONSE_OTHER = 2;

PortalDeclined declined(const char* member, std::uint32_t code) {
    if (code == RESPONSE_CANCELLED) {
        return PortalDeclined(std::string("the user declined remote input (") + member + ")", true);
    }
    return PortalDeclined(std::string("the desktop ended the request (") + member + ", response " +
                              std::to_string(code) + ")",
                          false);
}

// ":1.42" as the element of a request path: "1_42".
std::string sender_element(const std::string& unique_name) {
    std::string element = unique_name.substr(unique_name.rfind(':') == 0 ? 1 : 0);
    std::replace(element.begin(), element.end(), '.', '_');
    return element;
}

std::string text_result(const Results& results, const char* key) {
    const auto found = results.find(key);
    if (found == results.end()) return {};
    const auto* text = std::get_if<std::string>(&found->second);
    return text == nullptr ? std::string() : *text;
}

Bus connect(const std::string& address) {
    try {
        return Bus(address);
    } catch (const BusError& error) {
        throw PortalUnavailable(std::string("no session bus (") + error.what() + ")");
    }
}

}  // namespace

RemoteDesktop::RemoteDesktop(PortalOptions options)
    : options_(std::move(options)),
      token_file_(options_.token_file),
      bus_(connect(options_.bus_address)) {
    std::lock_guard lock(mutex_);
    try {
        sender_ = sender_element(bus_.unique_name());
        version_ = portal_version();
        open_session();
    } catch (const BusError& error) {
        drop_session();
        throw PortalUnavailable(error.what());
    } catch (...) {
        drop_session();
        throw;
    }
}

RemoteDesktop::~RemoteDesktop() {
    std::lock_guard lock(mutex_);
    drop_session();
}

int RemoteDesktop::sessions_opened() const {
    std::lock_guard lock(mutex_);
    return sessions_opened_;
}

std::uint32_t RemoteDesktop::portal_version() {
    Message reply;
    try {
        reply = bus_.call(
            PORTAL_SERVICE, PORTAL_PATH, PROPERTIES_INTERFACE, "Get",
            [](sd_bus_message* m) {
                check(sd_bus_message_append(m, "ss", REMOTE_DESKTOP_INTERFACE, "version"),
                      "append arguments");
            },
            options_.activation_timeout);
    } catch (const BusError& error) {
        throw PortalUnavailable(error.what());
    }
    std::uint32_t version = 0;
    check(sd_bus_message_read(reply.get(), "v", "u", &version), "read the portal version");
    return version;
}

RemoteDesktop::Response RemoteDesktop::request(const char* member,
                                               const std::function<void(sd_bus_message*)>& leading,
                                               Options options, std::chrono::milliseconds timeout) {
    const std::string token = "tandrel" + std::to_string(++requests_);
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
    options.insert(options.begin(), {"handle_token", token});
    std::optional<Response> response;
    auto on_response = [&response](sd_bus_message* m) {
        Response arrived{};
        try {
            check(sd_bus_message_read_basic(m, 'u', &arrived.code), "read a response");
            arrived.results = read_options(m);
        } catch (const BusError&) {
            arrived.code = RESPONSE_OTHER;
        }
        response = std::move(arrived);
    };
    // Subscribed before the call, so that no answer can come first.
    Subscription expected = bus_.subscribe(path, REQUEST_INTERFACE, "Response", on_response);
    Message reply = bus_.call(
        PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP_INTERFACE, member,
        [&](sd_bus_message* m) {
            if (leading) leading(m);
            append_options(m, options);
        },
        options_.call_timeout);
    const char* handle = nullptr;
    check(sd_bus_message_read_basic(reply.get(), 'o', &handle), "read a request handle");
    Subscription named_by_portal;
    if (path != handle) {
        // Portals older than handle_token name the request themselves.
        named_by_portal = bus_.subscribe(handle, REQUEST_INTERFACE, "Response", on_response);
    }
    const auto deadline = steady_clock::now() + timeout;
    while (!response) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            throw PortalUnavailable(std::string("no answer to ") + member + " within " +
                                    std::to_string(timeout.count() / 1000) + " s");
        }
        bus_.process(std::min(left, milliseconds(200)));
    }
    return std::move(*response);
}

void RemoteDesktop::open_session() {
    const Response created =
        request("CreateSession", nullptr,
                {{"session_handle_token", "tandrel_session" + std::to_string(requests_ + 1)}},
                options_.call_timeout);
    if (created.code != RESPONSE_SUCCESS) throw declined("CreateSession", created.code);
    session_ = text_result(created.results, "session_handle");
    if (session_.empty()) throw PortalUnavailable("CreateSession gave no session handle");
    closed_ = false;
    closed_subscription_ = bus_.subscribe(session_, SESSION_INTERFACE, "Closed",
                                          [this](sd_bus_message*) { closed_ = true; });
    const auto with_session = [this](sd_bus_message* m) {
        check(sd_bus_message_append(m, "o", session_.c_str()), "append the session");
    };

    Options devices{{"types", DEVICE_KEYBOARD | DEVICE_POINTER}};
    const std::optional<std::string> restore_token = token_file_.load();
    if (version_ >= 2) {
        devices.emplace_back("persist_mode", PERSIST_UNTIL_REVOKED);
        if (restore_token) devices.emplace_back("restore_token", *restore_token);
    }
    const Response selected =
        request("SelectDevices", with_session, std::move(devices), options_.call_timeout);
    if (selected.code != RESPONSE_SUCCESS) throw declined("SelectDevices", selected.code);

    const Response started = request(
        "Start",
        [&](sd_bus_message* m) {
            with_session(m);
            check(sd_bus_message_append(m, "s", ""), "append the parent window");
        },
        {}, options_.approval_timeout);
    if (started.code != RESPONSE_SUCCESS) throw declined("Start", started.code);
    keep_restore_token(text_result(started.results, "restore_token"), restore_token.has_value());
    implementation_gone_.clear();
    implementation_watch_ =
        watch_implementations(bus_, {options_.implementation}, [this](const std::string& name) {
            implementation_gone_ = name;
            closed_ = true;
        });
    ++sessions_opened_;
}

void RemoteDesktop::keep_restore_token(const std::string& token, bool used_one) {
    try {
        if (!token.empty()) {
            token_file_.save(token);
        } else if (used_one) {
            token_file_.forget();
        }
    } catch (const platform::FileError& error) {
        log::server_log().warning("Could not keep the remote desktop restore token: ",
                                  error.what());
    }
}

void RemoteDesktop::drop_session() {
    closed_subscription_ = Subscription();
    implementation_watch_ = ImplementationWatch();
    if (session_.empty()) return;
    const std::string session = std::exchange(session_, std::string());
    if (closed_) return;
    try {
        bus_.call(PORTAL_SERVICE, session.c_str(), SESSION_INTERFACE, "Close", nullptr,
                  options_.call_timeout);
    } catch (const BusError&) {
        // Gone already: nothing to close.
    }
}

void RemoteDesktop::ensure_session() {
    bus_.process(milliseconds(0));
    if (!session_.empty() && !closed_) return;
    const auto now = steady_clock::now();
    if (reopen_not_before_ && now < *reopen_not_before_) {
        throw std::runtime_error("no remote desktop session (reopening failed: " + reopen_failure_ +
                                 ")");
    }
    if (!session_.empty() && !implementation_gone_.empty()) {
        log::server_log().warning("The desktop's portal ", implementation_gone_,
                                  " stopped; reopening the remote desktop session");
    } else if (!session_.empty()) {
        log::server_log().warning("The desktop closed the remote desktop session; reopening it");
    }
    drop_session();
    try {
        open_session();
        reopen_not_before_.reset();
    } catch (const std::exception& error) {
        drop_session();
        reopen_failure_ = error.what();
        reopen_not_before_ = now + REOPEN_PAUSE;
        throw std::runtime_error("could not reopen the remote desktop session: " + reopen_failure_);
    }
}

void RemoteDesktop::notify(const char* member, const std::function<void(sd_bus_message*)>& append,
                           const Options& options) {
    std::lock_guard lock(mutex_);
    ensure_session();
    const auto send = [&] {
        bus_.call(
            PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP_INTERFACE, member,
            [&](sd_bus_message* m) {
                check(sd_bus_message_append(m, "o", session_.c_str()), "append the session");
                append_options(m, options);
                append(m);
            },
            options_.call_timeout);
    };
    try {
        send();
        return;
    } catch (const BusError& error) {
        bus_.process(milliseconds(0));
        if (!closed_ && error.name() != ACCESS_DENIED) throw std::runtime_error(error.what());
        closed_ = true;
    }
    ensure_session();
    try {
        send();
    } catch (const BusError& error) {
        throw std::runtime_error(error.what());
    }
}

void RemoteDesktop::pointer_motion(double dx, double dy) {
    notify("NotifyPointerMotion", [&](sd_bus_message* m) {
        check(sd_bus_message_append(m, "dd", dx, dy), "append the motion");
    });
}

void RemoteDesktop::pointer_button(int button, bool pressed) {
    notify("NotifyPointerButton", [&](sd_bus_message* m) {
        check(sd_bus_message_append(m, "iu", button, std::uint32_t{pressed}), "append the button");
    });
}

void RemoteDesktop::pointer_axis_discrete(std::uint32_t axis, int steps) {
    notify("NotifyPointerAxisDiscrete", [&](sd_bus_message* m) {
        check(sd_bus_message_append(m, "ui", axis, steps), "append the scroll");
    });
}

void RemoteDesktop::pointer_axis(double dx, double dy) {
    notify("NotifyPointerAxis",
           [&](sd_bus_message* m) {
               check(sd_bus_message_append(m, "dd", dx, dy), "append the scroll");
           },
           {{"finish", true}});
}

void RemoteDesktop::keyboard_keycode(int keycode, bool pressed) {
    notify("NotifyKeyboardKeycode", [&](sd_bus_message* m) {
        check(sd_bus_message_append(m, "iu", keycode, std::uint32_t{pressed}), "append the key");
    });
}

void RemoteDesktop::keyboard_keysym(std::uint32_t keysym, bool pressed) {
    notify("NotifyKeyboardKeysym", [&](sd_bus_message* m) {
        check(sd_bus_message_append(m, "iu", static_cast<std::int32_t>(keysym),
                                    std::uint32_t{pressed}),
              "append the key");
    });
}

}  // namespace tandrel::input::portal
