// A stand-in for the desktop's side of the tray on a private session bus: the
// StatusNotifierWatcher that items register with (with or without a host registered) and a
// notification service, each recording what it gets. Runs its own bus connection on its own
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/bus.hpp"

namespace tandrel::testing {

struct ReceivedNotification {
    std::string app_name;
    std::string summary;
    std::string body;
    int image_width = 0;  // of the "image-data" hint; 0 without one
    int image_height = 0;
};

struct FakeTrayHostOptions {
    bool watcher = true;
    bool host_registered = true;
    bool notifications = true;
    bool body_markup = false;  // whether GetCapabilities lists "body-markup"
};

class FakeTrayHost {
  public:
    FakeTrayHost(const std::string& bus_address, FakeTrayHostOptions options = {});
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    // The service names items registered, in order.
    std::vector<std::string> registered_items() const;
    std::vector<ReceivedNotification> notifications() const;
    // Each LayoutUpdated signal seen, as its revision.
    std::vector<std::uint32_t> layout_updates() const;

    // Waits until `done` holds, at most `timeout`; whether it holds.
    bool wait_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The vtables' entry points.
    int register_item(sd_bus_message* m);
    int notify(sd_bus_message* m);
    int capabilities(sd_bus_message* m) const;
    bool host_registered() const { return options_.host_registered; }

  private:
    void loop();
    void on_layout_updated(sd_bus_message* m);

    FakeTrayHostOptions options_;
    platform::dbus::Bus bus_;
    std::vector<sd_bus_slot*> slots_;
    platform::dbus::Subscription layout_subscription_;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::vector<ReceivedNotification> notifications_;
    std::vector<std::uint32_t> layout_updates_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tandrel::testing
