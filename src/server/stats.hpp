// The diagnostic counters. No behaviour depends on them; they feed the periodic stats line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/json.hpp"
#include "foundation/stop_event.hpp"

namespace tandrel::server {

class Stats {
  public:
    using Counter = std::atomic<std::uint64_t>;

    Stats();

    const double start_time;  // wall-clock seconds at creation

    Counter udp_packets_in{0};
    Counter udp_discovery_hits{0};
    Counter udp_cursor_packets{0};
    Counter udp_scroll_packets{0};
    Counter udp_malformed{0};
    Counter udp_unauthorized{0};
    Counter udp_blocked_source{0};
    Counter tcp_clients_total{0};
    Counter tcp_clients_active{0};
    Counter tcp_commands_processed{0};
    Counter tcp_malformed{0};
    Counter tcp_unauthorized{0};
    Counter pair_attempts{0};
    Counter pair_failures{0};
    Counter pair_successes{0};

    // Takes 1 from tcp_clients_active in one atomic step, never going below 0.
    void connection_ended();

    void set_last_error(std::string text);
    std::optional<std::string> last_error() const;

    // uptime_s, the fifteen counters in declaration order, last_error (null when none).
    json::Object snapshot() const;

  private:
    mutable std::mutex last_error_mutex_;
    std::optional<std::string> last_error_;
};

// The process-wide counters.
Stats& stats();

// Logs a "stats {...}" line every `interval` seconds until `stop` is set.
void stats_logger(const Stats& counters, double interval, StopEvent& stop);

// The text of one stats line, from the snapshots at the start and end of an interval.
std::string stats_line(const json::Object& previous, const json::Object& current, double interval);

}  // namespace tandrel::server
