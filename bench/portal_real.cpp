// Input through the real RemoteDesktop portal on headless GNOME (mutter, xdg-desktop-portal,
// xdg-desktop-portal-gnome; the approval dialog answered over accessibility), with the real
// tandrel executable, a phone paired over loopback and `wev` showing what reaches a client.
//
// 1. Pointer: for each rate, `M:` datagrams paced on an absolute schedule for some seconds
//    (3 units right, 3 left, ... so the pointer stays put), then one marker move 10 units down
//    (16 pixels). Reported: the rate sent, the most bytes waiting in the server's datagram
//    socket while sending (its receive queue, /proc/net/udp), datagrams the kernel dropped, and
//    the time from sending the marker to wev showing it: a server that keeps up shows it at
//    once, one with a backlog only after working through the queue.
// 2. Typing: 100 ASCII characters in one `type` command, timed from the request to the reply
//    and to wev showing the last character.
//
//   portal_real_bench [seconds per rate, 2] [rates, "250,500,1000,2000,4000"] [typing rounds, 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "real_input_session.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "wayland_bench.hpp"

namespace {

using namespace tandrel::bench;
using namespace tandrel::testing;
namespace json = tandrel::json;

// 100 characters.
constexpr const char* TEXT =
    "The quick brown fox jumps over the lazy dog then naps: 0123456789 times. Pack my box with "
    "five dozen";

struct GnomeDesktop {
    WaylandStack stack{tandrel::testing::Desktop::gnome};
    EventWindow wev{stack};
    TempDir dir;
    std::unique_ptr<DialogAnswer> approval = std::make_unique<DialogAnswer>(stack, "approve");
    ServerProcess server{dir.file("state.json"), {"--no-popup"}, stack.env(), InputMode::real, 60};
    PhoneConnection phone{server.tcp_port()};
    DatagramChannel datagrams{server.udp_port()};

    GnomeDesktop() {
        server.process().wait_for_err_line("Input backend: RemoteDesktop portal", 60);
        if (!phone.pair(json::Value(server.pairing_code())).find("ok")->as_bool())
            throw std::runtime_error("pairing failed");
        datagrams.move(phone.session_id(), -2000, -2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t from = wev.size();
        datagrams.move(phone.session_id(), 100, 70);
        datagrams.move(phone.session_id(), 100, 70);
        wev.wait_for("wl_pointer] enter:", from, 10);
        wait_until_keys_reach(phone, wev);
    }
};

void typing(GnomeDesktop& d, int rounds) {
    std::vector<double> replies, arrivals;
    int exact = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t from = d.wev.size();
        const auto start = Clock::now();
        d.phone.command(command("type", {{"text", json::Value(TEXT)}}));
        replies.push_back(ms_since(start));
        exact += shown(d.wev, from, TEXT) ? 1 : 0;
        arrivals.push_back(ms_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf(
        "typing 100 ASCII characters, %d rounds: reply %.1f ms, all shown %.1f ms "
        "(medians), exact %d/%d\n",
        rounds, median(replies), median(arrivals), exact, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    static_assert(std::char_traits<char>::length(TEXT) == 100);
    const double seconds = argc > 1 ? std::stod(argv[1]) : 2.0;
    const auto rates = rates_of(argc > 2 ? argv[2] : "250,500,1000,2000,4000");
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    const auto missing = missing_stack_programs(tandrel::testing::Desktop::gnome);
    if (!missing.empty()) {
        std::fprintf(stderr, "needs: %s ...\n", missing.front().c_str());
        return 2;
    }
    std::printf("load average at start: %s\n", load_average().c_str());
    GnomeDesktop desktop;
    std::printf("    rate     sent     sent/s  most queued    drops  marker (ms)\n");
    for (const double rate : rates)
        pointer_rate(desktop, rate, seconds);
    typing(desktop, rounds);
    std::printf("load average at end: %s\n", load_average().c_str());
    return 0;
}
