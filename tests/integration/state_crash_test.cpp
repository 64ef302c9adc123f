// The state file under kill -9: the real server is killed while phones pair with it over and
// over. After every kill the file is a valid state holding every pairing that was answered
// with "ok", and the restarted server reads it as it is.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

constexpr int KILLS = 20;
constexpr int PHONES = 3;

bool is_hex16(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Phones pairing again and again until the server goes away; every token answered with "ok".
class PairingLoop {
  public:
    PairingLoop(int tcp_port, const std::string& code, int round) {
        for (int phone = 0; phone < PHONES; ++phone) {
            threads_.emplace_back([this, tcp_port, code, round, phone] {
                const std::string name =
                    "Phone " + std::to_string(round) + "." + std::to_string(phone);
                try {
                    while (!stop_) {
                        PhoneConnection connection(tcp_port);
                        if (!connection.pair(json::Value(code), name).find("ok")->as_bool()) {
                            break;
                        }
                        std::lock_guard lock(mutex_);
                        acknowledged_.insert(connection.token());
                        changed_.notify_all();
                    }
                } catch (const std::exception&) {
                    // The server was killed: no reply, or no connection.
                }
            });
        }
    }
    ~PairingLoop() {
        stop_ = true;
        join();
    }

    bool wait_for_first(double timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                                 [&] { return !acknowledged_.empty(); });
    }
    // Call after the server is gone and the phones stopped.
    std::set<std::string> acknowledged() {
        std::lock_guard lock(mutex_);
        return acknowledged_;
    }
    void join() {
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> acknowledged_;
    std::vector<std::thread> threads_;
};

// The file's tokens; fails the test when its text or layout is wrong.
std::set<std::string> stored_tokens(const std::string& path, std::string& server_id) {
    const json::Value root = json::parse(read_text(path));
    EXPECT_TRUE(root.is_object());
    const json::Object& object = root.as_object();
    EXPECT_EQ(object.size(), 2u);
    const json::Value* id = object.find("server_id");
    const json::Value* devices = object.find("authorized_devices");
    if (id == nullptr || devices == nullptr || !id->is_string() || !devices->is_object()) {
        ADD_FAILURE() << "wrong layout:\n" << read_text(path);
        return {};
    }
    EXPECT_TRUE(is_hex16(id->as_string())) << id->as_string();
    if (server_id.empty()) server_id = id->as_string();
    EXPECT_EQ(id->as_string(), server_id) << "the identity changed";
    std::set<std::string> tokens;
    for (const auto& [token, record] : devices->as_object()) {
        const json::Value* name = record.find("name");
        const json::Value* paired_at = record.find("paired_at");
        EXPECT_TRUE(name != nullptr && name->is_string() && paired_at != nullptr &&
                    paired_at->is_string())
            << json::to_wire(record);
        tokens.insert(token);
    }
    return tokens;
}

TEST(StateFileUnderKill, KeepsEveryAcknowledgedPairing) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    std::mt19937 random(std::random_device{}());
    std::set<std::string> acknowledged;
    std::string server_id;

    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1));
        ServerProcess server(path);
        EXPECT_EQ(server.process().err().find("unreadable"), std::string::npos)
            << server.process().err();
        PairingLoop phones(server.tcp_port(), server.pairing_code(), round);
        ASSERT_TRUE(phones.wait_for_first(10.0)) << server.process().err();
        // Somewhere inside the stream of saves.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution(0, 200)(random)));
        server.process().signal(SIGKILL);
        ASSERT_EQ(server.process().wait_exit(10.0), 128 + SIGKILL);
        phones.join();

        const auto answered = phones.acknowledged();
        acknowledged.insert(answered.begin(), answered.end());
        const std::set<std::string> stored = stored_tokens(path, server_id);
        for (const std::string& token : acknowledged)
            EXPECT_TRUE(stored.contains(token)) << "acknowledged pairing lost: " << token;
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
        if (::testing::Test::HasFailure()) break;
    }
    RecordProperty("acknowledged_pairings", static_cast<int>(acknowledged.size()));
}

}  // namespace
}  // namespace tandrel::testing
