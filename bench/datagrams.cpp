/*
 * Builds what the benchmarks hand to a server: a repeatable feed of pointer messages, a mouse
 * whose calls do no work, and a loopback configuration. The generator restarts from one fixed seed
 * on each call, so runs stay comparable.
 */
#include "datagrams.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "input/recording_backend.hpp"

namespace tandrel::bench {
namespace {

class NullMouse final : public input::Mouse {
  public:
    // DoNotOptimize forces the sum to be computed, so the compiler cannot drop the arguments as
    // unused.
    void move(int dx, int dy) override { benchmark::DoNotOptimize(dx + dy); }
    void scroll(int dx, int dy) override { benchmark::DoNotOptimize(dx + dy); }
    void click(const input::Button&, int) override {}
    void press(const input::Button&) override {}
    void release(const input::Button&) override {}
};

}  // namespace

std::vector<std::string> pointer_datagrams(const std::string& sid) {
    std::vector<std::string> datagrams;
    std::uint32_t seed = 12345;
    auto next_delta = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 16 bits modulo 1601 give 0 to 1600, shifted to -800 to 800. The first call
        // gets 1337, so 537, printed as 5.37.
        return static_cast<int>(seed >> 16) % 1601 - 800;  // hundredths: -8.00 to 8.00
    };
    for (std::size_t i = 0; i < DATAGRAM_KINDS; ++i) {
        const int dx = next_delta(), dy = next_delta();
        char text[64];
        std::snprintf(text, sizeof text, "M:%s:%.2f:%.2f", sid.c_str(), dx / 100.0, dy / 100.0);
        datagrams.emplace_back(text);
    }
    return datagrams;
}

std::shared_ptr<input::Backend> make_null_mouse_backend() {
    std::shared_ptr<input::Backend> backend = input::make_recording_backend();
    backend->mouse = std::make_unique<NullMouse>();
    return backend;
}

server::ServerConfig loopback_config(std::shared_ptr<input::Backend> backend,
                                     server::Stats& counters) {
    server::ServerConfig config;
    config.udp_port = 0;
    config.tcp_port = 0;
    config.host = "127.0.0.1";
    config.state_file = "";
    config.hostname = "bench";
    config.input = std::move(backend);
    // The configuration holds only the address, so the caller's counters must outlive its use.
    config.counters = &counters;
    return config;
}

}  // namespace tandrel::bench
