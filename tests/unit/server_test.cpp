// The Server in-process: start guard, binding, stop, pairing gates and concurrency.
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging.hpp"
#include "foundation/text_form.hpp"
#include "input/recording_backend.hpp"
#include "platform/net.hpp"
#include "support/phone_simulator.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::server {
namespace {

using testing::PhoneConnection;
using testing::TempDir;

ServerConfig loopback_config(Stats& counters) {
    ServerConfig config;
    config.udp_port = 0;
    config.tcp_port = 0;
    config.host = "127.0.0.1";
    config.state_file = "";
    config.input = input::make_recording_backend();
    config.counters = &counters;
    return config;
}

json::Object pair_request(json::Value code, std::string device = "Phone") {
    json::Object request;
    request.set("type", "pair");
    request.set("code", std::move(code));
    request.set("device_name", std::move(device));
    return request;
}

std::string error_code(const json::Object& reply) {
    const json::Value* code = reply.find("code");
    return code != nullptr ? code->as_string() : "";
}

bool ok(const json::Object& reply) {
    return reply.find("ok")->as_bool();
}

TEST(ServerStart, RefusesToStartWithoutAnInputBackend) {
    Stats counters;
    ServerConfig config = loopback_config(counters);
    config.input = nullptr;
    input::select(nullptr);
    Server server(std::move(config));
    try {
        server.start();
        FAIL() << "start without a backend must fail";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Input layer not initialised. Call use_real_input() or use_fake_input() before "
            "Server.start().");
    }
    EXPECT_EQ(server.udp_port(), 0) << "nothing was bound";
}

TEST(ServerStart, ReportsTheBoundPortsAndReleasesTheDatagramPortWhenTheControlPortIsTaken) {
    Stats counters;
    platform::Socket holder = platform::Socket::tcp();
    holder.bind("127.0.0.1", 0);
    holder.listen(1);
    const long long taken = holder.local_endpoint().port;

    platform::Socket probe = platform::Socket::udp();
    probe.bind("127.0.0.1", 0);
    const long long udp_port = probe.local_endpoint().port;
    probe.close();

    ServerConfig config = loopback_config(counters);
    config.udp_port = udp_port;
    config.tcp_port = taken;
    Server server(std::move(config));
    EXPECT_THROW(server.start(), FatalBindError);

    platform::Socket again = platform::Socket::udp();
    EXPECT_NO_THROW(again.bind("127.0.0.1", udp_port)) << "the datagram socket must be released";
}

TEST(ServerStart, StopsPromptlyAndTwice) {
    Stats counters;
    Server server(loopback_config(counters));
    server.start();
    EXPECT_NE(server.udp_port(), 0);
    EXPECT_NE(server.tcp_port(), 0);
    PhoneConnection idle(static_cast<int>(server.tcp_port()));
    EXPECT_TRUE(ok(idle.ping()));

    const auto before = std::chrono::steady_clock::now();
    server.stop();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_TRUE(idle.closed_by_server(2.0)) << "connections see the stop at once";
}

class Pairing : public ::testing::Test {
  protected:
    Stats counters;
    std::unique_ptr<Server> server;

    // Without `checks_per_hour` the shared budget of code comparisons is off.
    void make_server(const std::string& code, double backoff_max, double checks_per_hour = 0,
                     double checks_burst = 30) {
        ServerConfig config = loopback_config(counters);
        config.pairing_code = code;
        config.backoff_max_seconds = backoff_max;
        config.code_checks_per_hour = checks_per_hour;
        config.code_checks_burst = checks_burst;
        server = std::make_unique<Server>(std::move(config));
    }
};

TEST_F(Pairing, CodeIsComparedInItsTextForm) {
    struct Case {
        const char* server_code;
        json::Value sent;
        bool matches;
    };
    const Case cases[] = {
        {"123456", json::Value("123456"), true},  {"123456", json::Value(123456), true},
        {"123456", json::Value(123456.0), false}, {"012345", json::Value(12345), false},
        {"012345", json::Value("012345"), true},  {"123456", json::Value("123456 "), false},
        {"123456", json::Value(""), false},       {"123456", json::Value(nullptr), false},
    };
    for (const Case& c : cases) {
        make_server(c.server_code, 0);
        const PairOutcome outcome = server->do_pair(pair_request(c.sent), "192.168.1.2");
        EXPECT_EQ(ok(outcome.reply), c.matches) << json::to_wire(c.sent);
        EXPECT_EQ(outcome.token.has_value(), c.matches);
    }
    make_server("123456", 0);
    json::Object no_code;
    no_code.set("type", "pair");
    EXPECT_EQ(json::to_wire(server->do_pair(no_code, "192.168.1.2").reply),
              R"({"ok": false, "error": "invalid pairing code"})");
}

TEST_F(Pairing, BadCodeDelaysTheNextAttemptWithoutEvaluatingIt) {
    make_server("123456", 60.0);
    server->do_pair(pair_request("000000"), "192.168.1.2");
    const PairOutcome early = server->do_pair(pair_request("123456"), "192.168.1.2");
    EXPECT_EQ(
        json::to_wire(early.reply),
        R"({"ok": false, "error": "too many attempts; try again in 1 s", "code": "retry_later", "retry_after": 1})");
    EXPECT_FALSE(early.token);
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "192.168.1.3").reply))
        << "another address is not delayed";
    EXPECT_EQ(counters.pair_attempts, 3u);
    EXPECT_EQ(counters.pair_failures, 2u);
    EXPECT_EQ(counters.pair_successes, 1u);
}

TEST_F(Pairing, DelayDoublesUpToTheCapThenLocksOut) {
    make_server("123456", 0.02);
    const std::string address = "10.1.1.1";
    for (int failures = 1; failures <= 10; ++failures) {
        EXPECT_FALSE(ok(server->do_pair(pair_request("999999"), address).reply));
        const auto wait = server->pair_retry_after(address);
        ASSERT_TRUE(wait);
        if (failures < 10) {
            EXPECT_LE(*wait, 0.02);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        } else {
            EXPECT_TRUE(std::isinf(*wait));
        }
    }
    EXPECT_EQ(
        json::to_wire(server->do_pair(pair_request("123456"), address).reply),
        R"({"ok": false, "error": "too many attempts; rotate the pairing code on the computer", "code": "locked_out"})");
    const std::string code = server->rotate_pairing_code();
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(server->pairing_code(), code);
    EXPECT_FALSE(server->pair_retry_after(address)) << "rotation lifts every lockout";
    EXPECT_TRUE(ok(server->do_pair(pair_request(code), address).reply));
}

TEST_F(Pairing, WithoutBackOffNothingIsRefusedOrLockedOut) {
    make_server("123456", 0);
    for (int i = 0; i < 12; ++i)
        server->do_pair(pair_request("999999"), "10.0.0.1");
    EXPECT_FALSE(server->pair_retry_after("10.0.0.1"));
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "10.0.0.1").reply));
}

TEST_F(Pairing, SuccessClearsTheCount) {
    make_server("123456", 0.01);
    server->do_pair(pair_request("999999"), "10.0.0.1");
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "10.0.0.1").reply));
    server->do_pair(pair_request("999999"), "10.0.0.1");
    const auto wait = server->pair_retry_after("10.0.0.1");
    ASSERT_TRUE(wait);
    EXPECT_LE(*wait, 0.01) << "a fresh count starts with the first delay";
}

TEST_F(Pairing, TheFailureTableForgetsTheEarliestAddressBeyond1024) {
    make_server("123456", 60.0);
    server->do_pair(pair_request("999999"), "10.9.9.9");
    for (int i = 0; i < 1024; ++i) {
        server->do_pair(pair_request("999999"),
                        "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    EXPECT_FALSE(server->pair_retry_after("10.9.9.9"));
    EXPECT_TRUE(server->pair_retry_after("10.0.0.0"));
    EXPECT_TRUE(server->pair_retry_after("10.0.3.255"));
}

// An attacker cycling through thousands of addresses gets no more codes compared than the
// shared budget allows; once the attack stops, a phone pairs again.
TEST_F(Pairing, CodesComparedFromAllAddressesStayWithinTheSharedBudget) {
    constexpr double per_hour = 36000, burst = 5;  // 10 a second after a burst of 5
    make_server("123456", 60.0, per_hour, burst);
    const auto started = std::chrono::steady_clock::now();
    int compared = 0, refused = 0;
    for (int i = 0; i < 2400; ++i) {
        const std::string address =
            "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        const json::Object reply = server->do_pair(pair_request("999999"), address).reply;
        if (error_code(reply) == "retry_later") {
            ++refused;
            EXPECT_GE(reply.find("retry_after")->as_int64(), 1);
        } else {
            EXPECT_EQ(reply.find("error")->as_string(), "invalid pairing code");
            ++compared;
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(compared, static_cast<int>(burst));
    EXPECT_LE(compared, burst + std::ceil(elapsed * per_hour / 3600) + 1);
    EXPECT_EQ(compared + refused, 2400);

    // The right code is refused too while the budget is spent, and accepted once it refills.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "192.168.7.7").reply));
}

TEST_F(Pairing, ARightCodeGivesItsShareOfTheBudgetBack) {
    make_server("123456", 0, 1, 2);  // two comparisons, then one an hour
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "10.0.0.1").reply));
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "10.0.0.2").reply));
    EXPECT_TRUE(ok(server->do_pair(pair_request("123456"), "10.0.0.3").reply));
    server->do_pair(pair_request("999999"), "10.0.0.4");
    server->do_pair(pair_request("999999"), "10.0.0.5");
    EXPECT_EQ(error_code(server->do_pair(pair_request("123456"), "10.0.0.6").reply), "retry_later");
}

// A stranger trying code after code fills no disk: each kind of line is limited per server.
TEST_F(Pairing, BadCodesFromManyAddressesLogAtMostTheLimitOfTheirKind) {
    std::ostringstream sink;
    log::testing::reset(&sink);
    make_server("123456", 0);
    for (int i = 0; i < 200; ++i)
        server->do_pair(pair_request("999999"), "10.2.0." + std::to_string(i));
    log::testing::reset();
    std::istringstream lines(sink.str());
    int bad_code_lines = 0;
    for (std::string line; std::getline(lines, line);)
        bad_code_lines += line.rfind("pair: bad code from ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(bad_code_lines, 20);
    EXPECT_EQ(counters.pair_failures, 200u) << "every bad code is still counted";
}

TEST_F(Pairing, LockedOutAddressesAreNeverTheOnesForgotten) {
    make_server("123456", 1e-6);
    for (int i = 0; i < Server::PAIR_LOCKOUT_FAILURES; ++i)
        server->do_pair(pair_request("999999"), "10.9.9.9");
    ASSERT_TRUE(std::isinf(server->pair_retry_after("10.9.9.9").value_or(0)));
    for (int i = 0; i < 1100; ++i) {
        server->do_pair(pair_request("999999"),
                        "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    EXPECT_TRUE(std::isinf(server->pair_retry_after("10.9.9.9").value_or(0)));
    EXPECT_EQ(error_code(server->do_pair(pair_request("123456"), "10.9.9.9").reply), "locked_out");
}

TEST_F(Pairing, APairingThatCannotBeSavedIsRefusedAndNotKept) {
    TempDir dir;
    ServerConfig config = loopback_config(counters);
    config.pairing_code = "123456";
    // The folder of the state file does not exist, so no save can succeed.
    config.state = state::ServerState(json::Value("id"), {}, dir.file("missing/state.json"));
    server = std::make_unique<Server>(std::move(config));
    const PairOutcome outcome = server->do_pair(pair_request("123456"), "10.0.0.1");
    EXPECT_EQ(json::to_wire(outcome.reply),
              R"({"ok": false, "error": "pairing could not be saved on the computer"})");
    EXPECT_FALSE(outcome.token);
    EXPECT_EQ(server->state().device_count(), 0u);
    EXPECT_EQ(counters.pair_failures, 1u);
}

TEST_F(Pairing, TokensSessionsAndDeviceNames) {
    make_server("123456", 0);
    const std::string long_name(70, 'n');
    const PairOutcome first = server->do_pair(pair_request("123456", long_name), "10.0.0.1");
    const PairOutcome second = server->do_pair(pair_request("123456", ""), "10.0.0.2");
    ASSERT_TRUE(first.token && second.token && first.session_id && second.session_id);
    EXPECT_NE(*first.token, *second.token);
    EXPECT_EQ(first.token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(first.token->size(), 32u);
    EXPECT_EQ(first.session_id->size(), 8u);

    const json::Object devices = server->state().authorized_devices();
    EXPECT_EQ(devices.find(*first.token)->find("name")->as_string(), std::string(64, 'n'));
    EXPECT_EQ(devices.find(*second.token)->find("name")->as_string(), "unknown");

    json::Object auth;
    auth.set("type", "auth");
    auth.set("token", *second.token);
    const AuthOutcome renewed = server->do_auth(auth, "10.0.0.2");
    ASSERT_TRUE(renewed.session_id);
    EXPECT_NE(*renewed.session_id, *second.session_id);

    EXPECT_EQ(server->unpair_all(), 2u);
    EXPECT_EQ(server->unpair_all(), 0u);
    EXPECT_EQ(error_code(server->do_auth(auth, "10.0.0.2").reply), "token_rejected");
    EXPECT_EQ(counters.pair_attempts, 2u) << "auth counts nothing";
}

class CountingOverlay : public overlay::Overlay {
  public:
    std::atomic<int> deactivations{0};
    void apply(const json::Object&) override {}
    void deactivate() override { ++deactivations; }
    void stop() override {}
};

// Waits until `done` holds, at most two seconds.
template <class Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 400 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

class ConnectionLifecycle : public ::testing::Test {
  protected:
    Stats counters;
    std::shared_ptr<input::Backend> backend = input::make_recording_backend();
    std::shared_ptr<CountingOverlay> overlay = std::make_shared<CountingOverlay>();
    std::unique_ptr<Server> server;

    void start(std::function<void(ServerConfig&)> adjust = {}) {
        ServerConfig config = loopback_config(counters);
        config.input = backend;
        config.overlay = overlay;
        config.pairing_code = "123456";
        if (adjust) adjust(config);
        server = std::make_unique<Server>(std::move(config));
        server->start();
    }
    int port() const { return static_cast<int>(server->tcp_port()); }
};

TEST_F(ConnectionLifecycle, TheLastConnectionToEndDeactivatesTheOverlayOnce) {
    start();
    auto first = std::make_unique<PhoneConnection>(port());
    auto second = std::make_unique<PhoneConnection>(port());
    first->ping();
    second->ping();
    first.reset();
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 1; }));
    EXPECT_EQ(overlay->deactivations, 0);
    second.reset();
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 0; }));
    EXPECT_TRUE(eventually([&] { return overlay->deactivations == 1; }));
}

// The backend hears when the first phone connects and when the last one goes (macOS holds its
// App Nap activity meanwhile), once each, however many phones come and go in between.
TEST_F(ConnectionLifecycle, TheBackendHearsWhenTheFirstPhoneComesAndTheLastGoes) {
    std::mutex lock;
    std::vector<bool> told;
    backend->phone_presence = [&](bool connected) {
        std::lock_guard hold(lock);
        told.push_back(connected);
    };
    const auto heard = [&] {
        std::lock_guard hold(lock);
        return told;
    };
    start();
    EXPECT_TRUE(heard().empty());
    auto first = std::make_unique<PhoneConnection>(port());
    first->ping();
    EXPECT_EQ(heard(), std::vector<bool>{true});
    auto second = std::make_unique<PhoneConnection>(port());
    second->ping();
    first.reset();
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 1; }));
    EXPECT_EQ(heard(), std::vector<bool>{true});
    second.reset();
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 0; }));
    EXPECT_TRUE(eventually([&] { return heard().size() == 2; }));
    EXPECT_EQ(heard(), (std::vector<bool>{true, false}));
    auto third = std::make_unique<PhoneConnection>(port());
    third->ping();
    EXPECT_EQ(heard(), (std::vector<bool>{true, false, true}));
    third.reset();
    EXPECT_TRUE(eventually([&] { return heard().size() == 4; }));
    server->stop();
    backend->phone_presence = nullptr;
}

TEST_F(ConnectionLifecycle, ButtonsAndKeysHeldByADroppedPhoneAreReleased) {
    start();
    {
        PhoneConnection phone(port());
        ASSERT_TRUE(ok(phone.pair(json::Value("123456"))));
        json::Object down;
        down.set("type", "mousedown");
        down.set("button", "right");
        EXPECT_TRUE(ok(phone.command(down)));
    }
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 0; }));
    const auto events = input::recording_mouse(*backend)->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], input::Event::press("right"));
    EXPECT_EQ(events[1], input::Event::release("right"));
}

TEST_F(ConnectionLifecycle, AFailingPairRequestHookStillGetsTheReply) {
    std::atomic<int> calls{0};
    std::string seen_name;
    start([&](ServerConfig& config) {
        config.on_pair_request = [&](const std::string& name, const std::string& address) {
            seen_name = name + "@" + address;
            ++calls;
            throw std::runtime_error("no dialog today");
        };
    });
    PhoneConnection phone(port());
    EXPECT_EQ(json::to_wire(phone.pair_request(std::string(70, 'x'))),
              R"({"ok": true, "pairing_required": true})");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_name, std::string(64, 'x') + "@127.0.0.1");
    EXPECT_EQ(counters.tcp_commands_processed, 1u);
}

// Room for phones: unauthenticated connections never keep a paired phone out.
class ConnectionRoom : public ConnectionLifecycle {
  protected:
    // A token of a phone paired before the test's strangers arrive.
    std::string paired_token() {
        PhoneConnection phone(port());
        EXPECT_TRUE(ok(phone.pair(json::Value("123456"))));
        return phone.token();
    }
    bool phone_gets_in(const std::string& token, double timeout = 2.0) {
        PhoneConnection phone(port());
        phone.send_raw(R"({"type": "auth", "token": ")" + token + "\"}\n");
        const std::optional<std::string> reply = phone.read_line(timeout);
        return reply && ok(json::parse(*reply).as_object());
    }
    std::vector<std::unique_ptr<PhoneConnection>> strangers(int count, int first_address,
                                                            int addresses) {
        std::vector<std::unique_ptr<PhoneConnection>> held;
        const std::size_t before = counters.tcp_clients_active;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<PhoneConnection>(
                port(), "127.0.0." + std::to_string(first_address + i % addresses)));
        }
        EXPECT_TRUE(eventually([&] { return counters.tcp_clients_total >= before + count; }));
        return held;
    }
};

TEST_F(ConnectionRoom, APairedPhoneGetsInPastSixteenIdleStrangers) {
    start();
    const std::string token = paired_token();
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 0; }));
    auto idle = strangers(16, 10, 16);
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 16; }));
    EXPECT_TRUE(phone_gets_in(token));
    EXPECT_TRUE(idle.front()->closed_by_server(2.0)) << "the least recently active one made room";
    EXPECT_TRUE(ok(idle.back()->ping())) << "the others stay";
}

TEST_F(ConnectionRoom, OneAddressHoldsAtMostItsShareOfUnauthenticatedConnections) {
    start();
    auto from_one = strangers(Server::MAX_UNAUTHENTICATED_PER_ADDRESS, 9, 1);
    auto from_other = strangers(1, 20, 1);
    for (auto it = from_one.rbegin(); it != from_one.rend(); ++it)
        ASSERT_TRUE(ok((*it)->ping()));  // the oldest has been active most recently
    auto extra = strangers(1, 9, 1);
    EXPECT_TRUE(from_one.front()->closed_by_server(2.0)) << "pings buy nothing: the oldest goes";
    EXPECT_TRUE(ok(from_one[1]->ping()));
    EXPECT_TRUE(ok(extra.front()->ping()));
    EXPECT_TRUE(ok(from_other.front()->ping())) << "another address loses nothing";
}

TEST_F(ConnectionRoom, ConnectionsWithoutAValidRequestAreClosedAtTheDeadline) {
    start([](ServerConfig& config) { config.untrusted_deadline_seconds = 0.3; });
    PhoneConnection silent(port());
    PhoneConnection trickling(port());
    PhoneConnection refused(port());
    PhoneConnection pinging(port());
    PhoneConnection waiting_for_the_code(port());
    EXPECT_EQ(refused.request_text(R"({"type": "key", "key": "a"})").find("error")->as_string(),
              "auth required");
    EXPECT_TRUE(ok(waiting_for_the_code.pair_request("Phone")));
    for (int i = 0; i < 4; ++i) {  // a byte or a ping now and then does not extend the deadline
        trickling.send_raw("{");
        EXPECT_TRUE(ok(pinging.ping()));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(silent.closed_by_server(2.0));
    EXPECT_TRUE(trickling.closed_by_server(2.0));
    EXPECT_TRUE(refused.closed_by_server(2.0));
    EXPECT_TRUE(pinging.closed_by_server(2.0));
    EXPECT_TRUE(ok(waiting_for_the_code.pair(json::Value("123456"))))
        << "a phone whose user is typing the code keeps its connection";
}

TEST_F(ConnectionRoom, ANewConnectionIsNotClosedToMakeRoomBeforeItsFirstLine) {
    start([](ServerConfig& config) { config.first_line_grace_seconds = 5.0; });
    const std::string token = paired_token();
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 0; }));
    PhoneConnection phone(port());  // the oldest connection, and its first line is late
    ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 1; }));
    auto pinged = strangers(15, 10, 15);
    for (auto& stranger : pinged)
        ASSERT_TRUE(ok(stranger->ping()));
    auto newcomers = strangers(8, 30, 8);
    EXPECT_TRUE(pinged.front()->closed_by_server(2.0)) << "the newcomers made room";
    phone.send_raw(R"({"type": "auth", "token": ")" + token + "\"}\n");
    const std::optional<std::string> reply = phone.read_line(2.0);
    ASSERT_TRUE(reply) << "the phone's connection was closed to make room";
    EXPECT_TRUE(ok(json::parse(*reply).as_object()));
}

TEST_F(ConnectionRoom, APhoneWaitingForTheCodeIsNotClosedToMakeRoomForStrangers) {
    start();
    PhoneConnection waiting(port(), "127.0.0.2");
    ASSERT_TRUE(ok(waiting.pair_request("Phone")));
    // Strangers from 16 addresses fill the table three times over; half of them ask to pair too.
    std::vector<std::unique_ptr<PhoneConnection>> held;
    for (int i = 0; i < 48; ++i) {
        held.push_back(
            std::make_unique<PhoneConnection>(port(), "127.0.1." + std::to_string(i % 16)));
        try {
            held.back()->send_raw(i % 2 == 0 ? "{\"type\": \"ping\"}\n"
                                             : "{\"type\": \"pair_request\"}\n");
        } catch (const std::runtime_error&) {
            // Closed to make room already.
        }
    }
    EXPECT_TRUE(ok(waiting.pair(json::Value("123456"))));
}

TEST_F(ConnectionRoom, ConnectionsWaitingForTheCodeMakeRoomOnlyForEachOther) {
    start([](ServerConfig& config) { config.code_wait_seconds = 0.5; });
    std::vector<std::unique_ptr<PhoneConnection>> waiting;
    for (std::size_t i = 0; i < Server::MAX_WAITING_FOR_CODE; ++i) {
        waiting.push_back(
            std::make_unique<PhoneConnection>(port(), "127.0.2." + std::to_string(i + 1)));
        ASSERT_TRUE(ok(waiting.back()->pair_request("Phone")));
    }
    // The places are taken by connections that have not waited long: a new one is answered
    // but displaces nobody.
    PhoneConnection early(port(), "127.0.2.100");
    EXPECT_TRUE(ok(early.pair_request("Early")));
    for (auto& phone : waiting)
        EXPECT_TRUE(ok(phone->ping()));
    // The same phone asking again on a new connection replaces its older one.
    PhoneConnection again(port(), "127.0.2.2");
    EXPECT_TRUE(ok(again.pair_request("Phone")));
    EXPECT_TRUE(waiting[1]->closed_by_server(2.0));
    // Once they have waited long enough, the oldest makes room for a newer one.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    PhoneConnection late(port(), "127.0.2.101");
    EXPECT_TRUE(ok(late.pair_request("Late")));
    EXPECT_TRUE(waiting[0]->closed_by_server(2.0));
    EXPECT_TRUE(ok(waiting[2]->ping()));
}

// Strangers open connections as fast as their threads can (or with a pause after each), each
// thread keeping its last `keep` open, and send one kind of opening. Thread t uses the
// addresses 127.0.(first + t).1 to .addresses; by default two threads, 16 addresses in all.
class Churn {
  public:
    struct Shape {
        int threads = 2;
        int addresses = 8;  // per thread
        std::size_t keep = 16;
        int first = 10;
        double pause = 0;
    };
    Churn(int port, std::string opening) : Churn(port, std::move(opening), Shape{}) {}
    Churn(int port, std::string opening, Shape shape) {
        for (int t = 0; t < shape.threads; ++t) {
            threads_.emplace_back([this, port, opening, t, shape] {
                std::vector<std::unique_ptr<PhoneConnection>> ring(shape.keep);
                for (std::size_t i = 0; !done_; ++i) {
                    if (shape.pause > 0) {
                        std::this_thread::sleep_for(std::chrono::duration<double>(shape.pause));
                    }
                    try {
                        auto next = std::make_unique<PhoneConnection>(
                            port,
                            "127.0." + std::to_string(shape.first + t) + "." +
                                std::to_string(1 + i % static_cast<std::size_t>(shape.addresses)));
                        if (!opening.empty()) next->send_raw(opening);
                        ring[i % ring.size()] = std::move(next);
                        ++opened_;
                    } catch (const std::runtime_error&) {
                        // Closed to make room, or refused: carry on.
                    }
                }
            });
        }
    }
    ~Churn() {
        done_ = true;
        for (auto& thread : threads_)
            thread.join();
    }
    std::size_t opened() const { return opened_; }

  private:
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> opened_{0};
    std::vector<std::thread> threads_;
};

TEST_F(ConnectionRoom, APairedPhoneGetsInOnItsFirstTryWhileStrangersChurn) {
    start();
    const std::string token = paired_token();
    const char* openings[] = {"{\"type\": \"ping\"}\n", "",
                              "{\"type\": ", "{\"type\": \"pair_request\"}\n",
                              "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\nx\n"};
    for (const char* opening : openings) {
        SCOPED_TRACE(std::string("strangers open with ") + text::quoted(opening));
        Churn churn(port(), opening);
        ASSERT_TRUE(eventually([&] { return churn.opened() >= 32; }));
        int got_in = 0;
        for (int attempt = 0; attempt < 50; ++attempt)
            got_in += phone_gets_in(token, 5.0) ? 1 : 0;
        EXPECT_GE(got_in, 49) << churn.opened() << " stranger connections opened";
    }
}

// More arrivals than the accept thread holds: many addresses each open a few connections,
// others keep the live set full of connections still in their first-line grace. Whom to drop
// is told by how many connections an address opened lately, and a phone that authenticates
// with a known token is never the one.
TEST_F(ConnectionRoom, APairedPhonesReconnectIsNotDroppedWhileTooManyWait) {
    start();
    const std::string token = paired_token();
    const struct {
        const char* kind;
        const char* opening;
        bool silent_holders;
    } attacks[] = {
        {"128 addresses ping, 32 hold silent connections", "{\"type\": \"ping\"}\n", true},
        {"128 addresses send a partial line, 32 hold silent ones", "{\"type\": ", true},
        {"128 addresses ping", "{\"type\": \"ping\"}\n", false},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.kind);
        Churn wide(port(), attack.opening, {.threads = 8, .addresses = 16});
        std::optional<Churn> silent;
        if (attack.silent_holders) {
            silent.emplace(
                port(), "",
                Churn::Shape{.threads = 8, .addresses = 4, .keep = 4, .first = 40, .pause = 0.1});
        }
        ASSERT_TRUE(eventually([&] { return wide.opened() >= 200; }));
        int got_in = 0;
        for (int attempt = 0; attempt < 50; ++attempt)
            got_in += phone_gets_in(token, 5.0) ? 1 : 0;
        EXPECT_GE(got_in, 49) << wide.opened() << " stranger connections opened";
    }
}

// The same, step by step: the live set is full of silent connections still in their grace,
// the phone's `auth` waits to be let in, and then 80 strangers from 80 addresses each send a
// whole first line, more than the accept thread holds. The phone is never the one dropped.
TEST_F(ConnectionRoom, APhoneAuthenticatingWithAKnownTokenStaysInTheQueue) {
    start([](ServerConfig& config) { config.first_line_grace_seconds = 1.0; });
    const std::string token = paired_token();
    const char* openings[] = {"{\"type\": \"ping\"}\n", "x\n", "{\"type\": \"pair_request\"}\n"};
    int round = 0;
    for (const char* opening : openings) {
        SCOPED_TRACE(std::string("strangers open with ") + text::quoted(opening));
        int got_in = 0;
        for (int attempt = 0; attempt < 4; ++attempt, ++round) {
            ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 0; }));
            std::vector<std::unique_ptr<PhoneConnection>> silent, strangers;
            for (int i = 0; i < 16; ++i) {
                silent.push_back(std::make_unique<PhoneConnection>(
                    port(), "127.0." + std::to_string(100 + round) + "." + std::to_string(i + 1)));
            }
            ASSERT_TRUE(eventually([&] { return counters.tcp_clients_active == 16; }));
            PhoneConnection phone(port());
            phone.send_raw(R"({"type": "auth", "token": ")" + token + "\"}\n");
            for (int i = 0; i < 80; ++i) {
                try {
                    strangers.push_back(std::make_unique<PhoneConnection>(
                        port(),
                        "127.0." + std::to_string(150 + round) + "." + std::to_string(i + 1)));
                    strangers.back()->send_raw(opening);
                } catch (const std::runtime_error&) {
                    // Dropped already.
                }
            }
            const std::optional<std::string> reply = phone.read_line(5.0);
            got_in += reply && ok(json::parse(*reply).as_object()) ? 1 : 0;
        }
        EXPECT_EQ(got_in, 4);
    }
}

// The waiting places all held, and strangers churning: a new phone that asks to pair keeps
// its ordinary connection until it sends the code, since the churning addresses opened far
// more connections than it did.
TEST_F(ConnectionRoom, ANewPhonePairsWhileThePlacesAreHeldAndStrangersChurn) {
    start();
    const struct {
        const char* kind;
        Churn::Shape churn;
    } attacks[] = {
        {"8 addresses open 3 connections a second",
         {.threads = 8, .addresses = 1, .keep = 16, .first = 10, .pause = 1.0 / 3}},
        {"16 addresses open connections as fast as they can", {}},
    };
    int round_base = 0;
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.kind);
        // Eight addresses hold the places and ask again from a new connection twice a second.
        std::atomic<bool> done{false};
        std::thread holders([&] {
            std::vector<std::unique_ptr<PhoneConnection>> held(Server::MAX_WAITING_FOR_CODE);
            while (!done) {
                for (std::size_t a = 0; a < held.size(); ++a) {
                    try {
                        auto next = std::make_unique<PhoneConnection>(
                            port(), "127.0.2." + std::to_string(a + 1));
                        next->send_raw("{\"type\": \"pair_request\"}\n");
                        next->read_line(1.0);
                        held[a] = std::move(next);
                    } catch (const std::runtime_error&) {
                    }
                }
                for (int i = 0; i < 10 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        Churn churn(port(), "{\"type\": \"ping\"}\n", attack.churn);
        // Until every churning address has opened about ten: from then on they stand out.
        for (int i = 0; i < 100 && churn.opened() < 80; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Five new phones at a time, each from an address of its own, send the code 3 s after
        // asking.
        std::atomic<int> paired{0};
        for (int round = 0; round < 10; ++round, round_base += 5) {
            std::vector<std::thread> phones;
            for (int k = 0; k < 5; ++k) {
                phones.emplace_back([&, k] {
                    try {
                        PhoneConnection phone(port(),
                                              "127.0.3." + std::to_string(round_base + k + 1));
                        if (!ok(phone.pair_request("Phone"))) return;
                        std::this_thread::sleep_for(std::chrono::seconds(3));
                        if (ok(phone.pair(json::Value("123456")))) ++paired;
                    } catch (const std::runtime_error&) {
                        // Closed: a failed first try.
                    }
                });
            }
            for (auto& phone : phones)
                phone.join();
        }
        done = true;
        holders.join();
        EXPECT_GE(paired, 49) << churn.opened() << " stranger connections opened";
    }
}

// A phone asking again from a new connection takes its place over with the time it has
// waited: asking every now and then does not hold a place beyond the code-waiting time.
TEST_F(ConnectionRoom, AskingAgainKeepsThePlacesFirstWaitingTime) {
    start([](ServerConfig& config) { config.code_wait_seconds = 0.6; });
    std::vector<std::unique_ptr<PhoneConnection>> held(Server::MAX_WAITING_FOR_CODE);
    for (int round = 0; round < 5; ++round) {
        for (std::size_t a = 0; a < held.size(); ++a) {
            auto next =
                std::make_unique<PhoneConnection>(port(), "127.0.2." + std::to_string(a + 1));
            ASSERT_TRUE(ok(next->pair_request("Holder")));
            held[a] = std::move(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    PhoneConnection newcomer(port(), "127.0.2.100");
    ASSERT_TRUE(ok(newcomer.pair_request("Phone")));
    int closed = 0;
    for (auto& holder : held)
        closed += holder->closed_by_server(0.3) ? 1 : 0;
    EXPECT_EQ(closed, 1) << "the place that has waited longest makes room";
    EXPECT_TRUE(ok(newcomer.pair(json::Value("123456"))));
}

// Lines an unauthenticated connection sends back to back are answered a few a second; a
// paired phone's are not held up.
TEST_F(ConnectionLifecycle, AStrangersPipelinedLinesAreAnsweredAtALimitedRate) {
    start();
    const std::string long_line = "[" + std::string(60000, '1') + "\n";
    const struct {
        const char* kind;
        std::string lines;
    } cases[] = {
        {"malformed",
         [] {
             std::string lines;
             for (int i = 0; i < 100; ++i)
                 lines += "x\n";
             return lines;
         }()},
        {"60 kB",
         [&] {
             std::string lines;
             for (int i = 0; i < 40; ++i)
                 lines += long_line;
             return lines;
         }()},
    };
    int address = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        PhoneConnection stranger(port(), "127.0.5." + std::to_string(++address));
        std::thread sender([&] {
            try {
                stranger.send_raw(c.lines);
            } catch (const std::runtime_error&) {
                // Closed at the end of the test.
            }
        });
        const auto began = std::chrono::steady_clock::now();
        int answered = 0;
        while (std::chrono::steady_clock::now() - began < std::chrono::seconds(1) &&
               stranger.read_line(0.1))
            ++answered;
        EXPECT_GE(answered, 10) << "the first burst is answered at once";
        EXPECT_LE(answered, 17) << "then about five a second";
        EXPECT_TRUE(stranger.read_line(1.0)) << "the rest wait; they are not dropped";
        stranger.shut_down();
        sender.join();
    }

    PhoneConnection phone(port());
    ASSERT_TRUE(ok(phone.pair(json::Value("123456"))));
    std::string pings;
    for (int i = 0; i < 100; ++i)
        pings += "{\"type\": \"ping\"}\n";
    phone.send_raw(pings);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(phone.read_line(2.0)) << "a paired phone's line " << i;
}

// The line budget belongs to the address: a stranger who reconnects gets no fresh burst, and
// a line nested past what the control channel needs is refused at once.
TEST_F(ConnectionLifecycle, AStrangerWhoReconnectsGetsNoFreshBurstOfLines) {
    start();
    const std::string twelve = [] {
        std::string lines;
        for (int i = 0; i < 12; ++i)
            lines += std::string(514, '[') + "\n";
        return lines;
    }();
    const auto answered_at_once = [&](const std::string& source) {
        PhoneConnection stranger(port(), source);
        stranger.send_raw(twelve);
        int answered = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (
            const auto reply = stranger.read_line(
                std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count())) {
            EXPECT_EQ(*reply, R"x({"ok": false, "error": "invalid JSON: Nesting too deep: )x"
                              R"x(line 1 column 33 (char 32)"})x");
            ++answered;
        }
        return answered;
    };
    const struct {
        const char* connection;
        std::string source;
        int at_least, at_most;
    } cases[] = {
        {"first connection", "127.0.5.20", 10, 12},
        {"the same address again", "127.0.5.20", 0, 3},
        {"and again", "127.0.5.20", 0, 3},
        {"another address", "127.0.5.21", 10, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        const int answered = answered_at_once(c.source);
        EXPECT_GE(answered, c.at_least);
        EXPECT_LE(answered, c.at_most);
    }
}

// Discovery replies: about ten a second to any one address, and the phone is answered while
// 64 other addresses flood the port.
TEST_F(ConnectionLifecycle, DiscoveryRepliesAreLimitedPerAddressAndThePhoneIsStillAnswered) {
    start();
    const int udp_port = static_cast<int>(server->udp_port());
    std::vector<std::unique_ptr<testing::DatagramChannel>> flooders;
    for (int i = 1; i <= 64; ++i) {
        flooders.push_back(
            std::make_unique<testing::DatagramChannel>(udp_port, "127.0.6." + std::to_string(i)));
    }
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (std::size_t i = 0; flooding; ++i)
            flooders[i % flooders.size()]->send(protocol::DISCOVERY_MAGIC);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::DatagramChannel phone(udp_port);
    phone.send(protocol::DISCOVERY_MAGIC);
    const std::optional<std::string> reply = phone.receive(2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    flooding = false;
    flood.join();
    ASSERT_TRUE(reply) << "the phone's discovery went unanswered";
    EXPECT_NE(reply->find("\"service\": \"tandrel\""), std::string::npos);

    // Between 1.2 and 2 s of flood: at most two or three windows of ten replies each.
    std::size_t most = 0;
    for (auto& flooder : flooders) {
        std::size_t replies = 0;
        while (flooder->receive(0.001))
            ++replies;
        most = std::max(most, replies);
    }
    EXPECT_GT(counters.udp_discovery_hits, 64u * 30u) << "the flood was a flood";
    EXPECT_LE(most, 30u);
}

TEST_F(ConnectionLifecycle, InputReadinessFollowsTheProbeAtMostEveryThreeSeconds) {
    std::atomic<bool> granted{false};
    std::atomic<int> probes{0};
    start([&](ServerConfig& config) {
        config.accessibility_probe = [&]() -> std::optional<bool> {
            ++probes;
            return granted.load();
        };
    });
    PhoneConnection phone(port());
    EXPECT_FALSE(phone.ping().find("input_ready")->as_bool());
    granted = true;
    EXPECT_FALSE(phone.ping().find("input_ready")->as_bool()) << "cached for three seconds";
    EXPECT_EQ(probes, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3050));
    EXPECT_TRUE(phone.ping().find("input_ready")->as_bool());
    EXPECT_EQ(probes, 2);
}

// Sixteen phones pair, authenticate and ping at once while the code rotates: no counter update
// may be lost and nothing may race (this test also runs under ThreadSanitizer).
TEST(ServerStress, SixteenPhonesPairAndPingWhileTheCodeRotates) {
    Stats counters;
    ServerConfig config = loopback_config(counters);
    config.backoff_max_seconds = 0;
    Server server(std::move(config));
    server.start();
    const int port = static_cast<int>(server.tcp_port());

    constexpr int phones = 16, rounds = 20;
    std::atomic<int> pings{0}, pairs{0}, auth_ok{0};
    std::atomic<bool> rotating{true};
    std::thread rotator([&] {
        while (rotating) {
            server.rotate_pairing_code();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < phones; ++i) {
        threads.emplace_back([&, i] {
            PhoneConnection phone(port, "127.0.0." + std::to_string(i + 1));
            for (int round = 0; round < rounds; ++round) {
                phone.pair(json::Value(server.pairing_code()));
                ++pairs;
                if (!phone.token().empty() && ok(phone.auth(phone.token()))) ++auth_ok;
                if (ok(phone.ping())) ++pings;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    rotating = false;
    rotator.join();

    EXPECT_EQ(counters.tcp_clients_total, static_cast<unsigned>(phones));
    EXPECT_EQ(counters.pair_attempts, static_cast<unsigned>(pairs));
    EXPECT_EQ(counters.pair_successes + counters.pair_failures, counters.pair_attempts.load());
    EXPECT_EQ(counters.tcp_commands_processed, static_cast<unsigned>(pings));
    EXPECT_EQ(pings, phones * rounds);
    EXPECT_GT(counters.pair_successes, 0u);
    EXPECT_EQ(server.state().device_count(), counters.pair_successes.load());
    server.stop();
}

}  // namespace
}  // namespace tandrel::server
