// The cost of handling one pointer datagram inside the server, without any socket: split,
// number reads, session lookup, acceleration, carry and the injection call. Registered with
// Google Benchmark; pointer_path.cpp runs them.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datagrams.hpp"
#include "input/recording_backend.hpp"
#include "platform/net.hpp"
#include "server/pointer_stream.hpp"
#include "server/server.hpp"

namespace tandrel::bench {
namespace {

const platform::Endpoint PHONE{*platform::parse_ipv4("127.0.0.1"), 40000};
constexpr const char* SID = "0f3a9c21";

// A server with one registered session. It is not started: the datagrams are handed to it
// directly, as its datagram thread would hand them over.
struct Bench {
    explicit Bench(std::shared_ptr<input::Backend> backend) {
        server = std::make_unique<server::Server>(loopback_config(std::move(backend), counters));
        server->register_udp_session(PHONE.ipv4, SID, "token");
    }

    // Every datagram must have been handled as a pointer datagram of the session.
    void check(benchmark::State& state) const {
        if (counters.udp_cursor_packets != static_cast<std::uint64_t>(state.iterations())) {
            state.SkipWithError("a datagram was not handled as a move");
        }
    }

    server::Stats counters;
    std::unique_ptr<server::Server> server;
    const std::vector<std::string> datagrams = pointer_datagrams(SID);
};

void BM_StreamDatagram_NullMouse(benchmark::State& state) {
    Bench bench(make_null_mouse_backend());
    std::size_t i = 0;
    for (auto _ : state) {
        bench.server->handle_stream_datagram(bench.datagrams[i++ % DATAGRAM_KINDS], PHONE);
    }
    bench.check(state);
}
BENCHMARK(BM_StreamDatagram_NullMouse);

// The recording mouse keeps every move, so the run has a fixed size.
void BM_StreamDatagram_RecordingMouse(benchmark::State& state) {
    Bench bench(input::make_recording_backend());
    std::size_t i = 0;
    for (auto _ : state) {
        bench.server->handle_stream_datagram(bench.datagrams[i++ % DATAGRAM_KINDS], PHONE);
    }
    bench.check(state);
}
BENCHMARK(BM_StreamDatagram_RecordingMouse)->Iterations(500000);

// The longest single datagram among as many as one loopback trial sends to tandrel: the
// recording mouse keeps its moves in one growing array, and each time the array grows the
// datagram that triggers it waits for the copy.
void BM_StreamDatagram_RecordingMouse_Longest(benchmark::State& state) {
    Bench bench(input::make_recording_backend());
    std::size_t i = 0;
    std::chrono::steady_clock::duration longest{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.server->handle_stream_datagram(bench.datagrams[i++ % DATAGRAM_KINDS], PHONE);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    bench.check(state);
    state.counters["longest_us"] = std::chrono::duration<double, std::micro>(longest).count();
}
BENCHMARK(BM_StreamDatagram_RecordingMouse_Longest)->Iterations(100000);

// From the received bytes: source check, trim, classification, then the stream.
void BM_Datagram_NullMouse(benchmark::State& state) {
    Bench bench(make_null_mouse_backend());
    std::size_t i = 0;
    for (auto _ : state) {
        bench.server->handle_datagram(bench.datagrams[i++ % DATAGRAM_KINDS], PHONE);
    }
    bench.check(state);
}
BENCHMARK(BM_Datagram_NullMouse);

// The same after a system call each time, as on the datagram thread, where every datagram
// comes with one receive call: on a machine where a system call flushes the address
// translation caches, the handling pays for every page it touches again.
void BM_Syscall(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(::syscall(SYS_getppid));
}
BENCHMARK(BM_Syscall);

void BM_Datagram_NullMouse_AfterSyscall(benchmark::State& state) {
    Bench bench(make_null_mouse_backend());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::syscall(SYS_getppid));
        bench.server->handle_datagram(bench.datagrams[i++ % DATAGRAM_KINDS], PHONE);
    }
    bench.check(state);
}
BENCHMARK(BM_Datagram_NullMouse_AfterSyscall);

// Parts of the path, to see where the time goes.
void BM_ParseDelta(benchmark::State& state) {
    const std::array<std::pair<std::string, std::string>, 4> fields{
        {{"1.25", "-0.50"}, {"-7.99", "3.04"}, {"0.00", "0.07"}, {"5.5", "-6.13"}}};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [x, y] = fields[i++ % fields.size()];
        benchmark::DoNotOptimize(server::try_parse_delta(x, y));
    }
}
BENCHMARK(BM_ParseDelta);

void BM_Accelerate(benchmark::State& state) {
    double dx = 1.25, dy = -0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dx);
        benchmark::DoNotOptimize(dy);
        benchmark::DoNotOptimize(server::accelerate(dx, dy));
    }
}
BENCHMARK(BM_Accelerate);

void BM_UnknownSession(benchmark::State& state) {
    Bench bench(make_null_mouse_backend());
    const std::vector<std::string> strangers = pointer_datagrams("deadbeef");
    std::size_t i = 0;
    for (auto _ : state) {
        bench.server->handle_stream_datagram(strangers[i++ % DATAGRAM_KINDS], PHONE);
    }
}
BENCHMARK(BM_UnknownSession);

}  // namespace
}  // namespace tandrel::bench
