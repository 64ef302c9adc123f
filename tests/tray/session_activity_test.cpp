// Whether this login session is the one at the screen, from systemd-logind's Active property: a
// stand-in for logind on a private bus (the real one would need a second seat user) switches the
// session away and back, as another user's session taking the seat does.
#include "platform/session_activity.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/session_bus.hpp"

namespace tandrel::testing {
namespace {

constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/test";

class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        if (sd_bus_start(bus_) < 0) throw std::runtime_error("no bus");
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", MANAGER, this);
        sd_bus_add_object_vtable(bus_, nullptr, SESSION_PATH, "org.freedesktop.login1.Session",
                                 SESSION, this);
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeLogind() {
        running_ = false;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    // Switches the session to `active` and tells the bus, on the fake's own thread.
    void set_active(bool active) {
        std::lock_guard lock(mutex_);
        wanted_ = active;
    }
    int reads() const { return reads_; }

  private:
    void serve() {
        while (running_) {
            {
                std::lock_guard lock(mutex_);
                if (wanted_ != active_) {
                    active_ = wanted_;
                    sd_bus_emit_properties_changed(
                        bus_, SESSION_PATH, "org.freedesktop.login1.Session", "Active", nullptr);
                }
            }
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            sd_bus_wait(bus_, 50000);
        }
    }
    static int by_pid(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "o", SESSION_PATH);
    }
    static int active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* self, sd_bus_error*) {
        auto* fake = static_cast<FakeLogind*>(self);
        ++fake->reads_;
        return sd_bus_message_append(reply, "b", fake->active_ ? 1 : 0);
    }
    static constexpr sd_bus_vtable MANAGER[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetSessionByPID", "u", "o", by_pid, 0),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable SESSION[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Active", "b", active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_VTABLE_END};

    sd_bus* bus_ = nullptr;
    std::mutex mutex_;
    bool wanted_ = true, active_ = true;
    std::atomic<int> reads_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(SessionActivity, AnotherSessionTakingTheSeatAndGivingItBackIsHeard) {
    PrivateSessionBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLogind logind(bus.address());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> heard;
    platform::on_session_activity([&](bool active) {
        std::lock_guard lock(mutex);
        heard.push_back(active);
        changed.notify_all();
    });
    auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return heard.size() >= count; });
    };
    // The watcher has read the property once: it listens for changes from then on.
    for (int i = 0; i < 200 && logind.reads() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_GE(logind.reads(), 1);
    logind.set_active(false);
    EXPECT_TRUE(wait_for(1));
    logind.set_active(true);
    EXPECT_TRUE(wait_for(2));
    platform::on_session_activity({});
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tandrel::testing
