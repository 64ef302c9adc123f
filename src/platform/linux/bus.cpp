#include "platform/linux/bus.hpp"

#include <cerrno>
#include <cstring>

namespace tandrel::platform::dbus {
namespace {

struct ErrorHolder {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C99 compound literal
    ~ErrorHolder() { sd_bus_error_free(&error); }
};

int dispatch_signal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    (*static_cast<std::function<void(sd_bus_message*)>*>(userdata))(message);
    return 0;
}

void append_value(sd_bus_message* message, const std::string& key, const OptionValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        check(sd_bus_message_append(message, "{sv}", key.c_str(), "s", text->c_str()),
              "append option");
    } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        check(sd_bus_message_append(message, "{sv}", key.c_str(), "u", *number), "append option");
    } else {
        const int flag = std::get<bool>(value) ? 1 : 0;
        check(sd_bus_message_append(message, "{sv}", key.c_str(), "b", flag), "append option");
    }
}

// Reads the variant at the read position into `results` under `key` when it holds a type we
// know; skips it otherwise.
void read_value(sd_bus_message* message, const std::string& key, Results& results) {
    char type = 0;
    const char* contents = nullptr;
    check(sd_bus_message_peek_type(message, &type, &contents), "read option");
    const std::string signature = contents == nullptr ? "" : contents;
    if (signature == "s" || signature == "o") {
        check(sd_bus_message_enter_container(message, 'v', contents), "read option");
        const char* text = nullptr;
        check(sd_bus_message_read_basic(message, signature[0], &text), "read option");
        results[key] = std::string(text);
    } else if (signature == "u") {
        check(sd_bus_message_enter_container(message, 'v', contents), "read option");
        std::uint32_t number = 0;
        check(sd_bus_message_read_basic(message, 'u', &number), "read option");
        results[key] = number;
    } else if (signature == "b") {
        check(sd_bus_message_enter_container(message, 'v', contents), "read option");
        int flag = 0;
        check(sd_bus_message_read_basic(message, 'b', &flag), "read option");
        results[key] = flag != 0;
    } else {
        check(sd_bus_message_skip(message, "v"), "skip option");
        return;
    }
    check(sd_bus_message_exit_container(message), "read option");
}

}  // namespace

int check(int status, const char* what) {
    if (status < 0) throw BusError(std::string(what) + ": " + std::strerror(-status), "");
    return status;
}

void append_options(sd_bus_message* message, const Options& options) {
    check(sd_bus_message_open_container(message, 'a', "{sv}"), "append options");
    for (const auto& [key, value] : options)
        append_value(message, key, value);
    check(sd_bus_message_close_container(message), "append options");
}

Results read_options(sd_bus_message* message) {
    Results results;
    check(sd_bus_message_enter_container(message, 'a', "{sv}"), "read options");
    while (check(sd_bus_message_enter_container(message, 'e', "sv"), "read options") > 0) {
        const char* key = nullptr;
        check(sd_bus_message_read_basic(message, 's', &key), "read options");
        read_value(message, key, results);
        check(sd_bus_message_exit_container(message), "read options");
    }
    check(sd_bus_message_exit_container(message), "read options");
    return results;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        sd_bus_slot_unref(slot_);
        slot_ = std::exchange(other.slot_, nullptr);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

Subscription::~Subscription() {
    sd_bus_slot_unref(slot_);
}

Bus::Bus(const std::string& address) {
    if (address.empty()) {
        check(sd_bus_open_user(&bus_), "connect to the session bus");
        return;
    }
    try {
        check(sd_bus_new(&bus_), "create a bus connection");
        check(sd_bus_set_address(bus_, address.c_str()), "set the bus address");
        check(sd_bus_set_bus_client(bus_, 1), "set up the bus connection");
        check(sd_bus_start(bus_), "connect to the bus");
    } catch (...) {
        sd_bus_unref(bus_);
        throw;
    }
}

Bus::~Bus() {
    sd_bus_flush_close_unref(bus_);
}

std::string Bus::unique_name() const {
    const char* name = nullptr;
    check(sd_bus_get_unique_name(bus_, &name), "read the unique bus name");
    return name;
}

Message Bus::call(const char* destination, const char* path, const char* interface,
                  const char* member, const std::function<void(sd_bus_message*)>& append,
                  std::chrono::milliseconds timeout) {
    sd_bus_message* raw = nullptr;
    check(sd_bus_message_new_method_call(bus_, &raw, destination, path, interface, member),
          "create a method call");
    const Message request(raw);
    if (append) append(request.get());
    ErrorHolder error;
    sd_bus_message* reply = nullptr;
    const auto usec = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    const int status = sd_bus_call(bus_, request.get(), usec, &error.error, &reply);
    if (status < 0) {
        const std::string text =
            error.error.message != nullptr ? error.error.message : std::strerror(-status);
        throw BusError(std::string(member) + ": " + text,
                       error.error.name != nullptr ? error.error.name : "");
    }
    return Message(reply);
}

Subscription Bus::subscribe(const std::string& path, const char* interface, const char* member,
                            std::function<void(sd_bus_message*)> handler) {
    auto owned = std::make_unique<std::function<void(sd_bus_message*)>>(std::move(handler));
    sd_bus_slot* slot = nullptr;
    check(sd_bus_match_signal(bus_, &slot, nullptr, path.c_str(), interface, member,
                              dispatch_signal, owned.get()),
          "subscribe to a signal");
    return Subscription(slot, std::move(owned));
}

void Bus::process(std::chrono::milliseconds wait) {
    bool dispatched = false;
    while (check(sd_bus_process(bus_, nullptr), "read from the bus") > 0)
        dispatched = true;
    if (dispatched || wait.count() <= 0) return;
    const auto usec = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
    check(sd_bus_wait(bus_, usec), "wait for the bus");
    while (check(sd_bus_process(bus_, nullptr), "read from the bus") > 0) {
    }
}

}  // namespace tandrel::platform::dbus
