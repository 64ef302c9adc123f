// Pairing while strangers attack it: the real server on loopback, strangers from many 127.x
// addresses, and the pairing dialog's real gate (one dialog at a time, the per-code cooldown)
// with a dialog that records what the user would read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/recording_backend.hpp"
#include "pairing_popup/dialog_gate.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "platform/system.hpp"
#include "server/headless_run.hpp"
#include "server/server.hpp"
#include "support/phone_simulator.hpp"

namespace tandrel::server {
namespace {

using testing::PhoneConnection;

// What the pairing dialog showed, as the user reads it.
struct Screen {
    std::mutex mutex;
    std::vector<std::string> codes, messages;

    void show(const std::string& code, const std::string& message) {
        std::lock_guard lock(mutex);
        codes.push_back(code);
        messages.push_back(message);
    }
    std::string last_code() {
        std::lock_guard lock(mutex);
        return codes.empty() ? "" : codes.back();
    }
    std::string last_message() {
        std::lock_guard lock(mutex);
        return messages.empty() ? "" : messages.back();
    }
};

class PairingUnderAttack : public ::testing::Test {
  protected:
    Stats counters;
    Screen screen;
    // Like a real dialog, it stays open until it is closed (here: when the test ends).
    pairing_popup::detail::DialogGate dialog{
        pairing_popup::detail::DialogGate::ClosableDialog(
            [this](const std::string& code, const std::string& message, const std::string&,
                   const std::shared_ptr<platform::Cancellation>& close) {
                screen.show(code, message);
                while (!close->cancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }),
        [] { return platform::monotonic_seconds(); }, log::server_log()};
    std::unique_ptr<Server> server;

    ~PairingUnderAttack() override { dialog.end_all(); }

    void start(std::function<void(ServerConfig&)> adjust = {}) {
        ServerConfig config;
        config.udp_port = 0;
        config.tcp_port = 0;
        config.host = "127.0.0.1";
        config.state_file = "";
        config.input = input::make_recording_backend();
        config.counters = &counters;
        if (adjust) adjust(config);
        server = std::make_unique<Server>(std::move(config));
        OptionalComponents components;
        components.show_pairing_code = [this](const std::string& code, const std::string& name,
                                              const std::string& address) {
            return dialog.show(code, name, address, pairing_popup::DEFAULT_TITLE);
        };
        install_pair_hook(*server, Options{}, components);
        server->start();
    }
    int port() const { return static_cast<int>(server->tcp_port()); }
};

// One stranger's loop: a connection from each of its addresses in turn, one bad code each,
// until `stop`. Counts the replies refused with retry_later.
void spend_the_budget(int port, int first, int addresses, const std::atomic<bool>& stop,
                      std::atomic<int>& retry_later) {
    for (int i = 0; !stop; ++i) {
        try {
            PhoneConnection stranger(port, "127.0.1." + std::to_string(first + i % addresses));
            const json::Object reply = stranger.pair(json::Value("000000"), "stranger");
            const json::Value* code = reply.find("code");
            if (code != nullptr && code->as_string() == "retry_later") ++retry_later;
        } catch (const std::exception&) {
            // Closed to make room for another connection: the next address tries.
        }
    }
}

TEST_F(PairingUnderAttack, APhoneWhoseRequestIsShownPairsWhileStrangersSpendTheSharedBudget) {
    start();
    std::atomic<bool> stop{false};
    std::atomic<int> retry_later{0};
    std::vector<std::thread> strangers;
    for (int t = 0; t < 4; ++t) {
        strangers.emplace_back(spend_the_budget, port(), 1 + 60 * t, 60, std::cref(stop),
                               std::ref(retry_later));
    }
    // The attack has spent the first burst once every stranger is refused for it.
    for (int i = 0; i < 1000 && retry_later < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(retry_later, 50) << "the strangers spent the shared budget";

    PhoneConnection phone(port(), "127.0.2.1");
    ASSERT_TRUE(phone.pair_request("Pixel 8").find("ok")->as_bool());
    std::string code;
    for (int i = 0; i < 200 && (code = screen.last_code()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(code, server->pairing_code()) << "the dialog showed the code";
    EXPECT_NE(screen.last_message().find("'Pixel 8' (127.0.2.1)"), std::string::npos)
        << screen.last_message();

    const json::Object typo = phone.pair(json::Value(code == "111111" ? "222222" : "111111"));
    EXPECT_EQ(json::to_wire(typo), R"({"ok": false, "error": "invalid pairing code"})");
    const json::Object paired = phone.pair(json::Value(code), "Pixel 8");
    EXPECT_TRUE(paired.find("ok")->as_bool()) << json::to_wire(paired);
    const int refused_meanwhile = retry_later;

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (std::thread& stranger : strangers)
        stranger.join();
    EXPECT_GT(retry_later, refused_meanwhile) << "the attack went on while the phone paired";
    EXPECT_LE(counters.pair_failures - static_cast<std::size_t>(retry_later), 30u + 1u + 2u)
        << "the strangers' codes compared stay within the burst";
}

TEST_F(PairingUnderAttack, ALockedOutPhoneWhoseRequestIsShownPairsWithoutARestart) {
    start([](ServerConfig& config) {
        config.backoff_max_seconds = 0.001;  // the delays pass at once; the lockout stays
        config.pairing_code = "123456";
    });
    PhoneConnection phone(port(), "127.0.2.2");
    for (int i = 0; i < Server::PAIR_LOCKOUT_FAILURES; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        phone.pair(json::Value("000000"));
    }
    ASSERT_EQ(phone.pair(json::Value("123456")).find("code")->as_string(), "locked_out");

    ASSERT_TRUE(phone.pair_request("Pixel 8").find("ok")->as_bool());
    for (int i = 0; i < 200 && screen.last_code().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(phone.pair(json::Value(screen.last_code())).find("ok")->as_bool());
}

}  // namespace
}  // namespace tandrel::server
