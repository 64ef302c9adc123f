// What the benchmarks on a real Wayland desktop share (bench/wlroots_real.cpp on sway,
// bench/portal_real.cpp on GNOME): a session of the real executable, a paired phone, its
// datagram channel and wev, and the pointer-rate and timing helpers run on it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_load.hpp"
#include "support/phone_simulator.hpp"
#include "support/wayland_stack.hpp"
#include "support/wev_events.hpp"

namespace tandrel::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "1000,4000" -> {1000, 4000}.
inline std::vector<double> rates_of(const std::string& list) {
    std::vector<double> rates;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        rates.push_back(std::stod(item));
    return rates;
}

// Presses shift until wev shows it (the first keys may be lost while the client gets focus).
inline void wait_until_keys_reach(testing::PhoneConnection& phone,
                                  const testing::EventWindow& wev) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::size_t before = wev.size();
        phone.command(testing::command("key", {{"key", json::Value("shift")}}));
        try {
            wev.wait_for("sym: Shift_L", before, 2);
            return;
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("no key reached wev");
}

// The last y that wev printed; -1 when none.
inline double last_y(const testing::EventWindow& wev) {
    const auto position = testing::last_pointer_position(testing::parse_wev(wev.output()));
    return position ? position->second : -1;
}

// The text of the key presses wev printed after `from`, each key event once.
inline std::string typed_after(const testing::EventWindow& wev, std::size_t from) {
    const std::string output = wev.output();
    return testing::pressed_text(testing::first_object_each(
        testing::parse_wev(output.substr(std::min(from, output.size())))));
}

// Waits until wev shows `text` whole after `from` (at most 10 s); true when it is exact.
inline bool shown(const testing::EventWindow& wev, std::size_t from, const std::string& text) {
    const auto start = Clock::now();
    while (ms_since(start) < 10000 && typed_after(wev, from).size() < text.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return typed_after(wev, from) == text;
}

// One row of the pointer table: `rate` M: datagrams a second for `seconds` (3 units right, 3
// left, ...), then a marker move 10 units down (16 pixels) and the time until wev shows it.
// `Session` has `server`, `phone`, `datagrams` and `wev`.
template <class Session>
void pointer_rate(Session& s, double rate, double seconds) {
    const int count = static_cast<int>(rate * seconds);
    const auto before = udp_socket_counters(s.server.udp_port());
    s.wev.settled_after(s.wev.size(), 0.3);
    const double y = last_y(s.wev);
    std::uint64_t most_queued = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(i / rate)));
        s.datagrams.move(s.phone.session_id(), i % 2 == 0 ? 3 : -3, 0);
        if (i % 16 == 0) {
            if (auto now = udp_socket_counters(s.server.udp_port()))
                most_queued = std::max(most_queued, now->queued_bytes);
        }
    }
    const double sent_per_second = count / (ms_since(start) / 1000);
    const auto marker = Clock::now();
    s.datagrams.move(s.phone.session_id(), 0, 10);
    double lag = -1;
    std::size_t seen = 0;  // wev's output read so far, up to its last whole line
    while (ms_since(marker) < 30000) {
        const std::string output = s.wev.output();
        const std::size_t end = output.rfind('\n');
        bool moved = false;
        if (end != std::string::npos && end > seen) {
            const auto position =
                testing::last_pointer_position(testing::parse_wev(output.substr(seen, end - seen)));
            moved = position && position->second >= y + 16;
            seen = end;
        }
        if (moved) {
            lag = ms_since(marker);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto after = udp_socket_counters(s.server.udp_port());
    const unsigned long long drops = before && after ? after->drops - before->drops : 0;
    std::printf("%8.0f %8d %10.0f %12llu %8llu %12.1f\n", rate, count, sent_per_second,
                static_cast<unsigned long long>(most_queued), drops, lag);
    std::fflush(stdout);
    // Back up again, so that the pointer stays inside the window.
    s.datagrams.move(s.phone.session_id(), 0, -10);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace tandrel::bench
