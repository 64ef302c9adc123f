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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_load.hpp"
#include "real_input_session.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/wayland_stack.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tandrel::testing;
namespace json = tandrel::json;

// 100 characters.
constexpr const char* TEXT =
    "The quick brown fox jumps over the lazy dog then naps: 0123456789 times. Pack my box with "
    "five dozen";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The last y that wev printed.
double last_y(const std::string& output) {
    static const std::regex POSITION(R"(x, y: -?[\d.]+, (-?[\d.]+))");
    double y = -1;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), POSITION);
         it != std::sregex_iterator(); ++it)
        y = std::stod((*it)[1].str());
    return y;
}

// The characters of the key presses wev printed after `from`, each key event once (wev prints
// an event once per keyboard object it bound, with the same serial).
std::string typed(const std::string& output, std::size_t from) {
    static const std::regex PRESS(
        R"(key: serial: (\d+); time: \d+; key: \d+; state: 1 \(pressed\)\n)"
        R"(\s+sym: \S+\s+\(\d+\), utf8: '([^']*)')");
    std::string text, last_serial;
    const std::string part = output.substr(std::min(from, output.size()));
    for (auto it = std::sregex_iterator(part.begin(), part.end(), PRESS);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[1].str() == last_serial) continue;
        last_serial = (*it)[1].str();
        text += (*it)[2].str();
    }
    return text;
}

json::Object command(const std::string& type, const std::string& member, const json::Value& value) {
    json::Object object;
    object.set("type", type);
    object.set(member, value);
    return object;
}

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
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::size_t before = wev.size();
            phone.command(command("key", "key", json::Value("shift")));
            try {
                wev.wait_for("sym: Shift_L", before, 2);
                return;
            } catch (const std::runtime_error&) {
            }
        }
        throw std::runtime_error("no key reached wev");
    }
};

void pointer_rate(GnomeDesktop& d, double rate, double seconds) {
    const int count = static_cast<int>(rate * seconds);
    const auto before = tandrel::bench::udp_socket_counters(d.server.udp_port());
    const double y = last_y(d.wev.output());
    std::uint64_t most_queued = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(i / rate)));
        d.datagrams.move(d.phone.session_id(), i % 2 == 0 ? 3 : -3, 0);
        if (i % 16 == 0) {
            if (auto now = tandrel::bench::udp_socket_counters(d.server.udp_port()))
                most_queued = std::max(most_queued, now->queued_bytes);
        }
    }
    const double sent_per_second = count / (ms_since(start) / 1000);
    const auto marker = Clock::now();
    d.datagrams.move(d.phone.session_id(), 0, 10);
    double lag = -1;
    while (ms_since(marker) < 30000) {
        if (last_y(d.wev.output()) >= y + 16) {
            lag = ms_since(marker);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto after = tandrel::bench::udp_socket_counters(d.server.udp_port());
    const unsigned long long drops = before && after ? after->drops - before->drops : 0;
    std::printf("%8.0f %8d %10.0f %12llu %8llu %12.1f\n", rate, count, sent_per_second,
                static_cast<unsigned long long>(most_queued), drops, lag);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void typing(GnomeDesktop& d, int rounds) {
    std::vector<double> replies, arrivals;
    int exact = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::size_t from = d.wev.size();
        const auto start = Clock::now();
        d.phone.command(command("type", "text", json::Value(TEXT)));
        replies.push_back(ms_since(start));
        while (ms_since(start) < 10000 &&
               typed(d.wev.output(), from).size() < std::string(TEXT).size())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        arrivals.push_back(ms_since(start));
        exact += typed(d.wev.output(), from) == TEXT ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::printf(
        "typing 100 ASCII characters, %d rounds: reply %.1f ms, all shown %.1f ms "
        "(medians), exact %d/%d\n",
        rounds, median(replies), median(arrivals), exact, rounds);
}

std::vector<double> rates_of(const std::string& list) {
    std::vector<double> rates;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        rates.push_back(std::stod(item));
    return rates;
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
    std::printf("load average at start: %s\n", tandrel::bench::load_average().c_str());
    GnomeDesktop desktop;
    std::printf("    rate     sent     sent/s  most queued    drops  marker (ms)\n");
    for (const double rate : rates)
        pointer_rate(desktop, rate, seconds);
    typing(desktop, rounds);
    std::printf("load average at end: %s\n", tandrel::bench::load_average().c_str());
    return 0;
}
