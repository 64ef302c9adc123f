#include "tray/sni/status_notifier_item.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/linux/bus.hpp"
#include "platform/system.hpp"
#include "tray/sni/dbus_menu.hpp"
#include "tray/sni/icon_pixmap.hpp"
#include "tray/sni/notifications.hpp"
#include "tray/tray_log.hpp"

namespace tandrel::tray::sni {
namespace {

using platform::dbus::Bus;
using platform::dbus::BusError;
using platform::dbus::check;

constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// How often the loop looks at the interrupt flag while nothing else happens.
constexpr int INTERRUPT_POLL_MS = 250;

class StatusNotifierIcon;

StatusNotifierIcon& self(void* userdata) {
    return *static_cast<StatusNotifierIcon*>(userdata);
}

void append_pixmaps(sd_bus_message* m, const std::vector<Pixmap>& pixmaps) {
    check(sd_bus_message_open_container(m, 'a', "(iiay)"), "append the icon");
    for (const Pixmap& pixmap : pixmaps) {
        check(sd_bus_message_open_container(m, 'r', "iiay"), "append the icon");
        check(sd_bus_message_append(m, "ii", pixmap.width, pixmap.height), "append the icon");
        check(sd_bus_message_append_array(m, 'y', pixmap.argb.data(), pixmap.argb.size()),
              "append the icon");
        check(sd_bus_message_close_container(m), "append the icon");
    }
    check(sd_bus_message_close_container(m), "append the icon");
}

// (icon name, icon pixmaps, title, description)
void append_tooltip(sd_bus_message* m, const std::string& title) {
    check(sd_bus_message_open_container(m, 'r', "sa(iiay)ss"), "append the tooltip");
    check(sd_bus_message_append(m, "s", ""), "append the tooltip");
    append_pixmaps(m, {});
    check(sd_bus_message_append(m, "ss", title.c_str(), ""), "append the tooltip");
    check(sd_bus_message_close_container(m), "append the tooltip");
}

int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void* userdata, sd_bus_error*);
int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*);
int on_nothing(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

constexpr auto CONST_PROPERTY = SD_BUS_VTABLE_PROPERTY_CONST;
const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("WindowId", "u", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, CONST_PROPERTY),
    SD_BUS_PROPERTY("IconThemePath", "s", item_property, 0, CONST_PROPERTY),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_nothing, 0),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_nothing, 0),
    SD_BUS_METHOD("Scroll", "is", "", on_nothing, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// A file descriptor that wakes the loop from other threads.
class Wakeup {
  public:
    Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw std::runtime_error("cannot create an event descriptor");
    }
    ~Wakeup() { ::close(fd_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int fd() const { return fd_; }
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd_, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(fd_, &count, sizeof count);
    }

  private:
    int fd_;
};

// Whether a host will show the item; throws std::runtime_error saying why not.
void require_host(Bus& bus, std::chrono::milliseconds timeout) {
    platform::dbus::Message reply;
    try {
        reply = bus.call(
            WATCHER_SERVICE, WATCHER_PATH, PROPERTIES_INTERFACE, "Get",
            [](sd_bus_message* m) {
                check(sd_bus_message_append(m, "ss", WATCHER_INTERFACE,
                                            "IsStatusNotifierHostRegistered"),
                      "ask the watcher");
            },
            timeout);
    } catch (const BusError& error) {
        throw std::runtime_error("no StatusNotifierWatcher on the session bus: " +
                                 std::string(error.what()));
    }
    int registered = 0;
    check(sd_bus_message_read(reply.get(), "v", "b", &registered), "read the watcher's answer");
    if (registered == 0)
        throw std::runtime_error("no StatusNotifierHost registered with the watcher");
}

Bus connect(const std::string& address) {
    try {
        return Bus(address);
    } catch (const BusError& error) {
        throw std::runtime_error("no session bus: " + std::string(error.what()));
    }
}

class StatusNotifierIcon : public TrayIcon {
  public:
    StatusNotifierIcon(IconLook look, const SniOptions& options)
        : look_(std::move(look)),
          bus_(connect(options.bus_address)),
          pixmaps_(icon_pixmaps()),
          notifier_(bus_, look_.title, look_.image) {
        require_host(bus_, options.call_timeout);
        menu_ = std::make_unique<DbusMenu>(bus_, look_.menu,
                                           [this](int id) { clicked_.push_back(id); });
        check(sd_bus_add_object_vtable(bus_.get(), &item_slot_, ITEM_PATH, ITEM_INTERFACE,
                                       ITEM_VTABLE, this),
              "export the tray item");
        service_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        check(sd_bus_request_name(bus_.get(), service_.c_str(), 0), "take the item's bus name");
        register_item(options.call_timeout);
    }

    ~StatusNotifierIcon() override {
        sd_bus_release_name(bus_.get(), service_.c_str());
        sd_bus_slot_unref(item_slot_);
    }

    void run() override {
        while (!stopped_.load() && !platform::interrupt_requested()) {
            if (!dispatch()) return;
            run_clicks();
            run_requests();
            if (stopped_.load()) break;
            wait();
        }
        sd_bus_flush(bus_.get());
    }

    void refresh_menu() override {
        ask([this] { menu_->refresh(); });
    }

    void notify(const std::string& message, const std::string& title) override {
        ask([this, message, title] { notifier_.notify(message, title); });
    }

    void stop() override {
        stopped_.store(true);
        wakeup_.wake();
    }

    int property(const std::string& name, sd_bus_message* reply) const;
    void activate() {
        if (const auto id = menu_->layout().default_id()) clicked_.push_back(*id);
    }

  private:
    void register_item(std::chrono::milliseconds timeout) {
        try {
            bus_.call(
                WATCHER_SERVICE, WATCHER_PATH, WATCHER_INTERFACE, "RegisterStatusNotifierItem",
                [this](sd_bus_message* m) {
                    check(sd_bus_message_append(m, "s", service_.c_str()), "register the item");
                },
                timeout);
        } catch (const BusError& error) {
            throw std::runtime_error("the StatusNotifierWatcher refused the item: " +
                                     std::string(error.what()));
        }
    }

    void ask(std::function<void()> request) {
        {
            const std::lock_guard<std::mutex> lock(requests_mutex_);
            requests_.push_back(std::move(request));
        }
        wakeup_.wake();
    }

    // Handles every message that has arrived; false when the session bus has gone away.
    bool dispatch() {
        for (;;) {
            const int status = sd_bus_process(bus_.get(), nullptr);
            if (status == 0) return true;
            if (status > 0) continue;
            if (sd_bus_is_open(bus_.get()) <= 0) {
                tray_log().warning("the session bus closed; the tray icon is gone");
                return false;
            }
            check(status, "read from the session bus");
        }
    }

    void run_clicks() {
        while (!clicked_.empty()) {
            const int id = clicked_.front();
            clicked_.pop_front();
            const LayoutEntry* entry = menu_->layout().find(id);
            if (entry != nullptr && entry->item != nullptr && entry->item->action)
                entry->item->action(*this);
        }
    }

    void run_requests() {
        std::vector<std::function<void()>> requests;
        {
            const std::lock_guard<std::mutex> lock(requests_mutex_);
            requests.swap(requests_);
        }
        for (const auto& request : requests)
            request();
    }

    void wait() {
        const int events = check(sd_bus_get_events(bus_.get()), "wait for the session bus");
        std::uint64_t usec = 0;
        int timeout = INTERRUPT_POLL_MS;
        if (sd_bus_get_timeout(bus_.get(), &usec) > 0 && usec != UINT64_MAX) {
            const std::uint64_t now = platform_now_usec();
            const std::uint64_t left_ms = usec > now ? (usec - now + 999) / 1000 : 0;
            timeout = static_cast<int>(std::min<std::uint64_t>(left_ms, INTERRUPT_POLL_MS));
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(events), 0},
                         {wakeup_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) wakeup_.drain();
    }

    static std::uint64_t platform_now_usec() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    }

    IconLook look_;
    Bus bus_;
    std::vector<Pixmap> pixmaps_;
    Notifier notifier_;
    std::unique_ptr<DbusMenu> menu_;
    sd_bus_slot* item_slot_ = nullptr;
    std::string service_;
    std::deque<int> clicked_;  // ids clicked, run after the host has its reply
    Wakeup wakeup_;
    std::atomic<bool> stopped_{false};
    std::mutex requests_mutex_;
    std::vector<std::function<void()>> requests_;
};

int StatusNotifierIcon::property(const std::string& name, sd_bus_message* reply) const {
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", look_.name.c_str());
    if (name == "Title") return sd_bus_message_append(reply, "s", look_.title.c_str());
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(reply, "u", std::uint32_t{0});
    if (name == "IconPixmap") {
        append_pixmaps(reply, pixmaps_);
        return 0;
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        append_pixmaps(reply, {});
        return 0;
    }
    if (name == "ToolTip") {
        append_tooltip(reply, look_.title);
        return 0;
    }
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (name == "Menu") return sd_bus_message_append(reply, "o", MENU_PATH);
    return sd_bus_message_append(reply, "s", "");  // the icon names and the theme path
}

int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void* userdata, sd_bus_error* error) {
    try {
        return self(userdata).property(property, reply);
    } catch (const std::exception& e) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", e.what());
    }
}

int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    self(userdata).activate();
    return sd_bus_reply_method_return(m, "");
}

class SniFacility : public TrayFacility {
  public:
    explicit SniFacility(SniOptions options) : options_(std::move(options)) {}
    std::optional<std::string> missing() const override { return std::nullopt; }
    // The same checks as creating the icon: a session bus, a watcher on it, a host.
    std::optional<std::string> unavailable() const override {
        try {
            Bus bus = connect(options_.bus_address);
            require_host(bus, options_.call_timeout);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }
    std::string install_hint() const override {
        return "a desktop panel that shows StatusNotifierItem icons (KDE Plasma, XFCE's Status "
               "Tray, GNOME with the AppIndicator extension)";
    }
    std::unique_ptr<TrayIcon> create_icon(IconLook look) override {
        return std::make_unique<StatusNotifierIcon>(std::move(look), options_);
    }

  private:
    SniOptions options_;
};

}  // namespace

std::shared_ptr<TrayFacility> make_facility(SniOptions options) {
    return std::make_shared<SniFacility>(std::move(options));
}

}  // namespace tandrel::tray::sni
