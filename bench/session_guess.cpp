// A stranger guessing the phone's pointer session id: how many guesses a second the server
// handles, and what a guess is worth. Everything runs over loopback: the server in-process on
// 127.0.0.1, the phone on 127.0.0.2, and the stranger sending from the phone's own address
// (which is what forging it on a Wi-Fi network amounts to), from other ports. See README.md.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datagrams.hpp"
#include "platform/net.hpp"
#include "server/server.hpp"

namespace tandrel::bench {
namespace {

constexpr const char* SID = "0f3a9c21";

struct Outcome {
    std::uint64_t sent = 0;
    std::uint64_t handled = 0;  // counted unauthorized by the server
    std::uint64_t taken = 0;    // honoured: the pointer moved for the stranger
    double seconds = 0;
};

// `senders` threads send wrong guesses as fast as they can for `seconds`; the last datagram of
// each sender carries the right id, from the sender's own port.
Outcome run(int senders, double seconds) {
    server::Stats counters;
    server::Server server(loopback_config(make_null_mouse_backend(), counters));
    server.start();
    const platform::Endpoint to{*platform::parse_ipv4("127.0.0.1"),
                                static_cast<std::uint16_t>(server.udp_port())};
    const std::uint32_t phone_address = *platform::parse_ipv4("127.0.0.2");
    server.register_udp_session(phone_address, SID, "token");
    platform::Socket phone = platform::Socket::udp();
    phone.bind("127.0.0.2", 0);
    const std::string first = std::string("M:") + SID + ":1:0";
    phone.send_to(first.data(), first.size(), to);  // the phone has sent
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t phone_moves = counters.udp_cursor_packets;

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::vector<std::thread> threads;
    const auto started = std::chrono::steady_clock::now();
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&, t] {
            platform::Socket socket = platform::Socket::udp();
            socket.bind("127.0.0.2", 0);
            std::mt19937 random(static_cast<unsigned>(t + 1));
            char text[32];
            std::uint64_t mine = 0;
            while (!stop) {
                const int n = std::snprintf(text, sizeof text, "M:%08x:1:0",
                                            static_cast<unsigned>(random()) | 1u << 31);
                socket.send_to(text, static_cast<std::size_t>(n), to);
                ++mine;
            }
            socket.send_to(first.data(), first.size(), to);  // the right id, the wrong port
            sent += mine + 1;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the socket drains
    Outcome outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - 0.3;
    outcome.sent = sent;
    outcome.handled = counters.udp_unauthorized;
    outcome.taken = counters.udp_cursor_packets - phone_moves;
    server.stop();
    return outcome;
}

}  // namespace
}  // namespace tandrel::bench

int main(int argc, char** argv) {
    using namespace tandrel::bench;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("%-8s %-8s %14s %14s %14s %8s\n", "senders", "round", "sent", "handled",
                "handled/s", "taken");
    for (int senders : {1, 2, 4}) {
        for (int round = 1; round <= rounds; ++round) {
            const Outcome o = run(senders, seconds);
            const double rate = static_cast<double>(o.handled) / o.seconds;
            std::printf("%-8d %-8d %14llu %14llu %14.0f %8llu\n", senders, round,
                        static_cast<unsigned long long>(o.sent),
                        static_cast<unsigned long long>(o.handled), rate,
                        static_cast<unsigned long long>(o.taken));
            const double ids = 4294967296.0;
            std::printf("         mean time to guess the id: %.1f h\n", ids / 2 / rate / 3600);
        }
    }
    return 0;
}
