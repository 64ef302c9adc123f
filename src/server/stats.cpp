#include "server/stats.hpp"

#include <cmath>
#include <utility>

#include "foundation/logging.hpp"
#include "foundation/text_form.hpp"
#include "platform/system.hpp"

namespace tandrel::server {
namespace {

struct CounterField {
    const char* name;
    Stats::Counter Stats::*field;
};

constexpr CounterField counter_fields[] = {
    {"udp_packets_in", &Stats::udp_packets_in},
    {"udp_discovery_hits", &Stats::udp_discovery_hits},
    {"udp_cursor_packets", &Stats::udp_cursor_packets},
    {"udp_scroll_packets", &Stats::udp_scroll_packets},
    {"udp_malformed", &Stats::udp_malformed},
    {"udp_unauthorized", &Stats::udp_unauthorized},
    {"udp_blocked_source", &Stats::udp_blocked_source},
    {"tcp_clients_total", &Stats::tcp_clients_total},
    {"tcp_clients_active", &Stats::tcp_clients_active},
    {"tcp_commands_processed", &Stats::tcp_commands_processed},
    {"tcp_malformed", &Stats::tcp_malformed},
    {"tcp_unauthorized", &Stats::tcp_unauthorized},
    {"pair_attempts", &Stats::pair_attempts},
    {"pair_failures", &Stats::pair_failures},
    {"pair_successes", &Stats::pair_successes},
};

double round_to(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double counter_of(const json::Object& snapshot, const char* name) {
    const json::Value* value = snapshot.find(name);
    return value != nullptr ? static_cast<double>(value->as_int64().value_or(0)) : 0.0;
}

}  // namespace

Stats::Stats() : start_time(platform::wall_seconds()) {}

void Stats::connection_ended() {
    std::uint64_t current = tcp_clients_active.load();
    while (current > 0 && !tcp_clients_active.compare_exchange_weak(current, current - 1)) {
    }
}

void Stats::set_last_error(std::string text) {
    std::lock_guard lock(last_error_mutex_);
    last_error_ = std::move(text);
}

std::optional<std::string> Stats::last_error() const {
    std::lock_guard lock(last_error_mutex_);
    return last_error_;
}

json::Object Stats::snapshot() const {
    json::Object out;
    out.set("uptime_s", round_to(platform::wall_seconds() - start_time, 2));
    for (const CounterField& counter : counter_fields) {
        out.set(counter.name, static_cast<unsigned long long>((this->*counter.field).load()));
    }
    const auto error = last_error();
    out.set("last_error", error ? json::Value(*error) : json::Value(nullptr));
    return out;
}

Stats& stats() {
    static Stats process_stats;
    return process_stats;
}

std::string stats_line(const json::Object& previous, const json::Object& current, double interval) {
    auto rate = [&](const char* name) {
        return round_to((counter_of(current, name) - counter_of(previous, name)) / interval, 1);
    };
    auto copy = [&](const char* name) {
        const json::Value* value = current.find(name);
        return value != nullptr ? *value : json::Value(nullptr);
    };
    json::Object line;
    line.set("udp_in/s", rate("udp_packets_in"));
    line.set("cursor/s", rate("udp_cursor_packets"));
    line.set("tcp_cmd/s", rate("tcp_commands_processed"));
    line.set("tcp_active", copy("tcp_clients_active"));
    line.set("malformed_udp", copy("udp_malformed"));
    line.set("malformed_tcp", copy("tcp_malformed"));
    line.set("last_error", copy("last_error"));
    return "stats " + text::text_form(line);
}

void stats_logger(const Stats& counters, double interval, StopEvent& stop) {
    json::Object previous = counters.snapshot();
    while (!stop.wait_for(interval)) {
        json::Object current = counters.snapshot();
        log::server_log().info(stats_line(previous, current, interval));
        previous = std::move(current);
    }
}

}  // namespace tandrel::server
