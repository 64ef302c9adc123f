// A connection to a D-Bus bus through sd-bus, with the few message forms the Linux desktop
// parts use (the remote-desktop portal, the tray): method calls with a time-out, signal
// subscriptions, and option dictionaries (a{sv}) holding texts, unsigned integers and truth
// values.
//
// Not thread-safe: one thread at a time uses a Bus and everything made from it.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tandrel::platform::dbus {

// A failed bus operation; name() is the D-Bus error name when the peer sent one
// ("org.freedesktop.DBus.Error.ServiceUnknown", ...), else empty.
class BusError : public std::runtime_error {
  public:
    BusError(const std::string& what, std::string error_name)
        : std::runtime_error(what), name_(std::move(error_name)) {}
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// One value of an option dictionary. Object paths are read as texts.
using OptionValue = std::variant<std::string, std::uint32_t, bool>;
using Options = std::vector<std::pair<std::string, OptionValue>>;
// Entries of other types are left out when a dictionary is read.
using Results = std::map<std::string, OptionValue>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Appends an a{sv} dictionary.
void append_options(sd_bus_message* message, const Options& options);
// Reads an a{sv} dictionary at the message's read position.
Results read_options(sd_bus_message* message);
// Throws BusError with `what` and the system's error text when `status` < 0.
int check(int status, const char* what);

// An active signal subscription; it ends when this is destroyed.
class Subscription {
  public:
    Subscription() = default;
    Subscription(sd_bus_slot* slot, std::unique_ptr<std::function<void(sd_bus_message*)>> handler)
        : slot_(slot), handler_(std::move(handler)) {}
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

  private:
    sd_bus_slot* slot_ = nullptr;
    std::unique_ptr<std::function<void(sd_bus_message*)>> handler_;
};

class Bus {
  public:
    // Connects to the bus at `address` ("unix:path=..."), or to this user's session bus when
    // `address` is empty. Throws BusError.
    explicit Bus(const std::string& address);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return bus_; }
    // This connection's unique name (":1.42").
    std::string unique_name() const;

    // Calls a method and waits at most `timeout` for the reply; `append` adds the arguments.
    // Throws BusError when the call fails or the peer answers with an error.
    Message call(const char* destination, const char* path, const char* interface,
                 const char* member, const std::function<void(sd_bus_message*)>& append,
                 std::chrono::milliseconds timeout);

    // Calls `handler` for every signal `interface`.`member` sent from `path`, while messages
    // are dispatched by process().
    Subscription subscribe(const std::string& path, const char* interface, const char* member,
                           std::function<void(sd_bus_message*)> handler);

    // Dispatches every message that has arrived; then, when `wait` is positive and nothing was
    // dispatched, waits up to `wait` for more and dispatches those.
    void process(std::chrono::milliseconds wait);

  private:
    sd_bus* bus_ = nullptr;
};

}  // namespace tandrel::platform::dbus
