// The served session in this process, with the recording backend and a real server on
// loopback: the listeners beside the server start once it answers and stop while it still
// does, in reverse order; a listener that cannot start ends the start with what had started
// stopped; the stop runs once however often it is asked for.
#include "server/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.hpp"
#include "support/phone_simulator.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

bool answers(long long port) {
    try {
        PhoneConnection phone(static_cast<int>(port));
        phone.send_raw("{\"type\": \"ping\"}\n");
        return phone.read_line(2.0).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// Records its start and stop with whether the server answered at that moment.
class RecordingListener : public server::SessionListener {
  public:
    RecordingListener(std::string name, std::vector<std::string>& events, bool refuse = false)
        : name_(std::move(name)), events_(events), refuse_(refuse) {}
    void start(server::Server& server) override {
        server_ = &server;
        if (refuse_) throw std::runtime_error(name_ + " cannot listen");
        events_.push_back("start " + name_ + (answers(server.tcp_port()) ? " (up)" : " (down)"));
    }
    void stop() override {
        events_.push_back("stop " + name_ + (answers(server_->tcp_port()) ? " (up)" : " (down)"));
    }

  private:
    std::string name_;
    std::vector<std::string>& events_;
    bool refuse_;
    server::Server* server_ = nullptr;
};

server::Options loopback_options(const TempDir& dir) {
    server::Options options;
    options.udp_port = 0;
    options.tcp_port = 0;
    options.host = "127.0.0.1";
    options.fake_input = true;
    options.no_popup = true;
    options.state_file = dir.file("state.json");
    return options;
}

TEST(Session, ListenersStartAfterTheServerAndStopBeforeItInReverseOrder) {
    TempDir dir;
    std::vector<std::string> events;
    server::OptionalComponents components;
    for (const char* name : {"first", "second"}) {
        components.listeners.push_back([&events, name](const server::Options&) {
            return std::make_unique<RecordingListener>(name, events);
        });
    }
    long long port = 0;
    // A pairing dialog still open goes after the server.
    components.end_pairing_dialogs = [&events, &port] {
        events.push_back(std::string("end dialogs") + (answers(port) ? " (up)" : " (down)"));
    };
    int status = -1;
    auto session =
        server::Session::start(loopback_options(dir), components, server::headless_style(), status);
    ASSERT_NE(session, nullptr) << status;
    port = session->server().tcp_port();
    EXPECT_TRUE(answers(port));
    session->stop();
    session->stop();
    EXPECT_FALSE(answers(port));
    session.reset();
    EXPECT_EQ(events,
              (std::vector<std::string>{"start first (up)", "start second (up)", "stop second (up)",
                                        "stop first (up)", "end dialogs (down)"}));
}

TEST(Session, AListenerThatCannotStartEndsTheStartWithTheOthersStopped) {
    TempDir dir;
    std::vector<std::string> events;
    server::OptionalComponents components;
    components.listeners.push_back([&events](const server::Options&) {
        return std::make_unique<RecordingListener>("first", events);
    });
    components.listeners.push_back([&events](const server::Options&) {
        return std::make_unique<RecordingListener>("refusing", events, true);
    });
    int status = -1;
    const auto session =
        server::Session::start(loopback_options(dir), components, server::headless_style(), status);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"start first (up)", "stop first (up)"}));
}

// Fast user switching: the session gives its ports up (another user's copy could bind them)
// and takes the same ports back, with the same pairing code, once the old run has ended, even
// with a phone's connection still open from before.
TEST(Session, GivesItsPortsUpAndTakesTheSameOnesBack) {
    TempDir dir;
    std::vector<std::string> events;
    server::OptionalComponents components;
    components.listeners.push_back([&events](const server::Options&) {
        return std::make_unique<RecordingListener>("page", events);
    });
    int status = -1;
    auto session =
        server::Session::start(loopback_options(dir), components, server::headless_style(), status);
    ASSERT_NE(session, nullptr) << status;
    const long long tcp = session->server().tcp_port(), udp = session->server().udp_port();
    const std::string code = session->server().pairing_code();
    PhoneConnection early(static_cast<int>(tcp));
    EXPECT_TRUE(session->listening());

    session->release_ports();
    EXPECT_FALSE(session->listening());
    EXPECT_FALSE(answers(tcp));
    {
        // Another user's copy could take both ports now, as a server binds them.
        platform::Socket other_tcp = platform::Socket::tcp();
        other_tcp.set_reuse_address();
        EXPECT_NO_THROW(other_tcp.bind("127.0.0.1", tcp));
        EXPECT_NO_THROW(other_tcp.listen(4));
        platform::Socket other_udp = platform::Socket::udp();
        other_udp.set_reuse_address();
        EXPECT_NO_THROW(other_udp.bind("127.0.0.1", udp));
    }

    std::atomic<bool> back{false};
    session->retry_ports(
        0.05, [&back] { back = true; }, /*at_once=*/true);
    for (int i = 0; i < 200 && !back; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(back);
    EXPECT_TRUE(session->listening());
    EXPECT_EQ(session->server().tcp_port(), tcp);
    EXPECT_EQ(session->server().udp_port(), udp);
    EXPECT_EQ(session->server().pairing_code(), code);
    EXPECT_TRUE(answers(tcp));
    session->stop();
    EXPECT_FALSE(answers(tcp));
    EXPECT_EQ(events, (std::vector<std::string>{"start page (up)", "stop page (up)",
                                                "start page (up)", "stop page (up)"}));
}

}  // namespace
}  // namespace tandrel::testing
