/*
 * Plays the desktop side of a tray icon on a given bus: a status notifier watcher and a
 * notification service, each optional, plus a listener for menu layout signals. The constructor
 * exports the objects and then starts one thread that pumps the bus, so the C callbacks run there
 * and forward to the host through their userdata pointer. What arrives goes into lists guarded by
 * one mutex. A test reads copies of those lists from its own thread, usually by polling with
 * wait_until.
 */
#include "support/fake_tray_host.hpp"

#include <stdexcept>

namespace tandrel::testing {
namespace {

using platform::dbus::check;

// The pointer is the `this` that the constructor gives sd_bus_add_object_vtable, so it holds only
// while the slots exist.
FakeTrayHost& self(void* userdata) {
    return *static_cast<FakeTrayHost*>(userdata);
}

int on_register_item(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return self(userdata).register_item(m);
}
int on_register_host(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}
int watcher_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                     void* userdata, sd_bus_error*) {
    // One getter serves the three properties of the vtable, so a property added there needs its
    // own branch here or it gets the array reply below.
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered")
        return sd_bus_message_append(reply, "b", self(userdata).host_registered() ? 1 : 0);
    if (name == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
    // The 0 is the element count: an empty array, whatever has been registered.
    return sd_bus_message_append(reply, "as", 0);  // RegisteredStatusNotifierItems
}

const sd_bus_vtable WATCHER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", watcher_property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", watcher_property, 0, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", watcher_property, 0, 0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register_item, 0),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", on_register_host, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_VTABLE_END};

int on_notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return self(userdata).notify(m);
}
int on_capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return self(userdata).capabilities(m);
}
int on_server_information(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "fake", "tandrel tests", "1", "1.2");
}

const sd_bus_vtable NOTIFICATIONS_VTABLE[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, 0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_server_information, 0), SD_BUS_VTABLE_END};

// Reads the hints dictionary, keeping the size of an "image-data" picture.
void read_hints(sd_bus_message* m, ReceivedNotification& received) {
    check(sd_bus_message_enter_container(m, 'a', "{sv}"), "read hints");
    // Entering returns 0 at the end of the array, which ends the loop.
    while (check(sd_bus_message_enter_container(m, 'e', "sv"), "read hints") > 0) {
        const char* key = nullptr;
        check(sd_bus_message_read_basic(m, 's', &key), "read hints");
        if (std::string(key) == "image-data") {
            // The picture is a struct inside a variant, so two containers are entered and two must
            // be left, innermost first.
            check(sd_bus_message_enter_container(m, 'v', "(iiibiiay)"), "read hints");
            check(sd_bus_message_enter_container(m, 'r', "iiibiiay"), "read hints");
            check(sd_bus_message_read(m, "ii", &received.image_width, &received.image_height),
                  "read hints");
            // sd-bus refuses to leave a container with unread members, so the other fields and the
            // pixels are skipped.
            check(sd_bus_message_skip(m, "ibiiay"), "read hints");
            check(sd_bus_message_exit_container(m), "read hints");
            check(sd_bus_message_exit_container(m), "read hints");
        } else {
            check(sd_bus_message_skip(m, "v"), "read hints");
        }
        check(sd_bus_message_exit_container(m), "read hints");
    }
    check(sd_bus_message_exit_container(m), "read hints");
}

}  // namespace

FakeTrayHost::FakeTrayHost(const std::string& bus_address, FakeTrayHostOptions options)
    : options_(options), bus_(bus_address) {
    auto add = [this](const char* name, const char* path, const char* interface,
                      const sd_bus_vtable* vtable) {
        sd_bus_slot* slot = nullptr;
        // The object is exported before its name is requested, so a client that sees the name
        // appear finds the object already there.
        check(sd_bus_add_object_vtable(bus_.get(), &slot, path, interface, vtable, this),
              "export a fake");
        slots_.push_back(slot);
        // With flags 0 the request fails if another connection owns the name, rather than queueing
        // for it.
        check(sd_bus_request_name(bus_.get(), name, 0), "own a fake's name");
    };
    if (options_.watcher) {
        add("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher", WATCHER_VTABLE);
    }
    if (options_.notifications) {
        add("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", NOTIFICATIONS_VTABLE);
    }
    layout_subscription_ = bus_.subscribe("/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                                          [this](sd_bus_message* m) { on_layout_updated(m); });
    // Started last: an sd-bus connection is not thread-safe, so all setup on it finishes before
    // the loop begins to use it.
    thread_ = std::thread([this] { loop(); });
}

// The thread is joined before the slots go, so no callback can run on a removed object. The
// members, bus included, are destroyed only after this body.
FakeTrayHost::~FakeTrayHost() {
    stopping_.store(true);
    thread_.join();
    for (sd_bus_slot* slot : slots_)
        sd_bus_slot_unref(slot);
}

void FakeTrayHost::loop() {
    while (!stopping_.load())
        bus_.process(std::chrono::milliseconds(50));
}

int FakeTrayHost::register_item(sd_bus_message* m) {
    const char* service = nullptr;
    check(sd_bus_message_read(m, "s", &service), "read RegisterStatusNotifierItem");
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the reply is sent, so a caller that has its answer can count on the item
        // being listed.
        items_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
}

int FakeTrayHost::notify(sd_bus_message* m) {
    ReceivedNotification received;
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    check(sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body), "read Notify");
    received.app_name = app;
    received.summary = summary;
    received.body = body;
    // Arguments are read strictly in order, so the actions array has to be passed over to reach
    // the hints.
    check(sd_bus_message_skip(m, "as"), "read Notify");
    read_hints(m, received);
    std::uint32_t id = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        notifications_.push_back(received);
        // The id is the list's size after the append: the first notification gets 1, the third 3,
        // and 0 is never handed out. A call that names an id to replace is appended like the
        // others.
        id = static_cast<std::uint32_t>(notifications_.size());
    }
    return sd_bus_reply_method_return(m, "u", id);
}

int FakeTrayHost::capabilities(sd_bus_message* m) const {
    // The number after "as" must match how many strings follow.
    if (options_.body_markup) return sd_bus_reply_method_return(m, "as", 2, "body", "body-markup");
    return sd_bus_reply_method_return(m, "as", 1, "body");
}

void FakeTrayHost::on_layout_updated(sd_bus_message* m) {
    std::uint32_t revision = 0;
    std::int32_t parent = 0;
    if (sd_bus_message_read(m, "ui", &revision, &parent) < 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    layout_updates_.push_back(revision);
}

std::vector<std::string> FakeTrayHost::registered_items() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

std::vector<ReceivedNotification> FakeTrayHost::notifications() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
}

std::vector<std::uint32_t> FakeTrayHost::layout_updates() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return layout_updates_;
}

// Calls the condition without holding the mutex, so it may use the locking getters.
bool FakeTrayHost::wait_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches a condition that came true during the final 20 ms sleep, and gives a
    // zero timeout a single check.
    return done();
}

}  // namespace tandrel::testing
