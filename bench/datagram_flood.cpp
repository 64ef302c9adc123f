// The phone's pointer datagrams under a datagram flood from another sender on the same
// network: how many of them the server still handles, with the system's default receive
// buffer and with the one the server asks for. Everything runs over loopback: the server
// in-process on 127.0.0.1, the flood from 127.0.0.2, the phone from 127.0.0.1. See README.md.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datagrams.hpp"
#include "platform/net.hpp"
#include "protocol/wire.hpp"
#include "server/server.hpp"

namespace tandrel::bench {
namespace {

constexpr const char* SID = "0f3a9c21";
constexpr int PHONE_DATAGRAMS = 1000;
constexpr auto PHONE_PACE = std::chrono::milliseconds(2);  // a finger at 500 datagrams a second

struct Trial {
    const char* flood_kind;
    std::string flood_text;
    int receive_buffer;  // 0: the system's default
};

struct Outcome {
    std::uint64_t flood_sent = 0;
    std::uint64_t phone_handled = 0;
};

Outcome run(const Trial& trial) {
    server::Stats counters;
    server::ServerConfig config = loopback_config(make_null_mouse_backend(), counters);
    config.udp_receive_buffer = trial.receive_buffer;
    server::Server server(std::move(config));
    server.start();
    const platform::Endpoint to{*platform::parse_ipv4("127.0.0.1"),
                                static_cast<std::uint16_t>(server.udp_port())};
    server.register_udp_session(to.ipv4, SID, "token");

    Outcome outcome;
    std::atomic<bool> phone_done{false};
    std::atomic<std::uint64_t> flood_sent{0};
    std::thread flood([&] {
        platform::Socket socket = platform::Socket::udp();
        socket.bind("127.0.0.2", 0);
        while (!phone_done) {
            socket.send_to(trial.flood_text.data(), trial.flood_text.size(), to);
            ++flood_sent;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood is under way

    platform::Socket phone = platform::Socket::udp();
    phone.bind("127.0.0.1", 0);
    const std::vector<std::string> datagrams = pointer_datagrams(SID);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < PHONE_DATAGRAMS; ++i) {
        const std::string& datagram = datagrams[i % datagrams.size()];
        phone.send_to(datagram.data(), datagram.size(), to);
        next += PHONE_PACE;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    phone_done = true;
    flood.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the queue drains
    server.stop();
    outcome.flood_sent = flood_sent;
    outcome.phone_handled = counters.udp_cursor_packets;
    return outcome;
}

}  // namespace
}  // namespace tandrel::bench

int main() {
    using tandrel::bench::Trial;
    const std::vector<Trial> trials = {
        {"unauthorized M:", "M:deadbeef:1:1", 0},
        {"unauthorized M:", "M:deadbeef:1:1", tandrel::server::UDP_RECEIVE_BUFFER},
        {"discovery", tandrel::protocol::DISCOVERY_MAGIC, 0},
        {"discovery", tandrel::protocol::DISCOVERY_MAGIC, tandrel::server::UDP_RECEIVE_BUFFER},
    };
    std::printf("%-16s %14s %12s %14s %12s\n", "flood", "rcvbuf asked", "flood sent",
                "phone handled", "phone lost");
    for (const Trial& trial : trials) {
        const auto outcome = tandrel::bench::run(trial);
        const double lost = 100.0 *
                            static_cast<double>(tandrel::bench::PHONE_DATAGRAMS -
                                                static_cast<int>(outcome.phone_handled)) /
                            tandrel::bench::PHONE_DATAGRAMS;
        std::printf("%-16s %14s %12llu %9llu/%d %11.1f%%\n", trial.flood_kind,
                    trial.receive_buffer > 0 ? "4 MiB" : "default",
                    static_cast<unsigned long long>(outcome.flood_sent),
                    static_cast<unsigned long long>(outcome.phone_handled),
                    tandrel::bench::PHONE_DATAGRAMS, lost);
    }
}
