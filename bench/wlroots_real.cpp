// Input through a real headless sway's virtual pointer and keyboard (the stack of the wlroots
// tests), with the real tandrel executable, a phone paired over loopback and `wev` showing
// what reaches a client.
//
// 1. Pointer: for each rate, `M:` datagrams paced on an absolute schedule for some seconds
//    (3 units right, 3 left, ... so the pointer stays put), then one marker move 10 units down
//    (16 pixels). Reported: the rate sent, the most bytes waiting in the server's datagram
//    socket while sending (its receive queue, /proc/net/udp), datagrams the kernel dropped, and
//    the time from sending the marker to wev showing it: a server that keeps up shows it at
//    once, one with a backlog only after working through the queue.
// 2. Typing: 100 mixed characters (Latin, accented, CJK, Greek, Cyrillic, emoji; most of them
//    on no key of the US layout) in one `type` command, timed from the request to the reply
//    and to wev showing the last character; then Debian's `wtype` typing the same text,
//    timed from its start to wev showing the last character.
//
//   wlroots_real_bench [seconds per rate, 2] [rates, "1000,4000,16000,64000"] [rounds, 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utf8.hpp"
#include "real_input_session.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/sway_session.hpp"
#include "wayland_bench.hpp"

namespace {

using namespace tandrel::bench;
using namespace tandrel::testing;
namespace json = tandrel::json;

// Cycled until the text holds 100 characters.
constexpr const char* PIECES = "Grüße — 你好 😀 café Ωмега €5 naïve żółw ";

std::string mixed_text() {
    const std::u32string pieces = tandrel::utf8::to_code_points(PIECES);
    std::u32string text;
    while (text.size() < 100)
        text.push_back(pieces[text.size() % pieces.size()]);
    return tandrel::utf8::from_code_points(text);
}

struct Sway {
    SwaySession sway;
    EventWindow wev{sway.env()};
    TempDir dir;
    ServerProcess server{dir.file("state.json"), {"--no-popup"}, sway.env(), InputMode::real, 30};
    PhoneConnection phone{server.tcp_port()};
    DatagramChannel datagrams{server.udp_port()};

    Sway() {
        server.process().wait_for_err_line("Input backend: Wayland virtual pointer", 30);
        if (!phone.pair(json::Value(server.pairing_code())).find("ok")->as_bool())
            throw std::runtime_error("pairing failed");
        const std::size_t from = wev.size();
        datagrams.move(phone.session_id(), -4000, -4000);
        datagrams.move(phone.session_id(), 200, 120);
        wev.wait_for("wl_pointer] enter:", from, 10);
        wait_until_keys_reach(phone, wev);
    }
};

void typing(Sway& s, int rounds) {
    const std::string text = mixed_text();
    std::vector<double> replies, arrivals, wtype_arrivals;
    int exact = 0, wtype_exact = 0;
    for (int round = 0; round < rounds; ++round) {
        std::size_t from = s.wev.size();
        auto start = Clock::now();
        s.phone.command(command("type", {{"text", json::Value(text)}}));
        replies.push_back(ms_since(start));
        exact += shown(s.wev, from, text) ? 1 : 0;
        arrivals.push_back(ms_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        from = s.wev.size();
        start = Clock::now();
        ChildProcess wtype("/usr/bin/wtype", {text}, s.sway.env());
        wtype_exact += shown(s.wev, from, text) ? 1 : 0;
        wtype_arrivals.push_back(ms_since(start));
        wtype.wait_exit(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf("typing 100 mixed characters, %d rounds (medians):\n", rounds);
    std::printf("  tandrel  reply %7.1f ms, all shown %7.1f ms, exact %d/%d\n", median(replies),
                median(arrivals), exact, rounds);
    std::printf("  wtype                        all shown %7.1f ms, exact %d/%d\n",
                median(wtype_arrivals), wtype_exact, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 2.0;
    const auto rates = rates_of(argc > 2 ? argv[2] : "1000,4000,16000,64000");
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    const auto missing = missing_sway_programs();
    if (!missing.empty() || access("/usr/bin/wtype", X_OK) != 0) {
        std::fprintf(stderr, "needs sway, wev and wtype (scripts/install-deps.sh test)\n");
        return 2;
    }
    std::printf("load average at start: %s\n", load_average().c_str());
    Sway sway;
    // Typing first: wev takes a while to print a pointer flood.
    typing(sway, rounds);
    std::printf("    rate     sent     sent/s  most queued    drops  marker (ms)\n");
    for (const double rate : rates)
        pointer_rate(sway, rate, seconds);
    std::printf("load average at end: %s\n", load_average().c_str());
    return 0;
}
