// End-to-end latency of the pointer path on a private Xvfb: the real tandrel executable with
// real input, a phone paired through the control channel, and a test client of our own whose
// window covers the screen. Every "M:" datagram is stamped when it is sent, every MotionNotify
// when the test client reads it, and the pointer position tells which datagram an event
// belongs to.
//
//   x11_latency_bench [datagrams per run, default 10000] [paced rate per second, default 250]
//                     [limits on datagrams in flight at the maximum rate, default 1,64,0
//                      (0: no limit)] [a CSV file to write every datagram's latency to]
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "real_input_session.hpp"
#include "support/phone_simulator.hpp"

// X11's headers define macros such as None and Bool: they come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/x_event_recorder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tandrel::bench::load_average;
using tandrel::bench::RealInputSession;
using tandrel::testing::DatagramChannel;

constexpr int SCREEN_WIDTH = 1920, SCREEN_HEIGHT = 1080;
constexpr int MARGIN = 48;  // pixels between the walk and the screen edges

// The pointer walks a grid of 16-pixel cells: right along the first row, one cell down, left
// along the next row, ..., and from the end of the last row (back in the first column) up to
// the first cell in one datagram. Every cell appears once per lap, so the position an event
// reports names its datagram's index within the lap.
//
// The moves are chosen so that the server's acceleration gives whole pixels with nothing
// carried: a step of 10 units has gain 1 + 0.06 * 10 = 1.6, exactly 16 pixels; the jump
// back is longer than 33.4 units, where the gain is capped at exactly 3.
class GridWalk {
  public:
    static constexpr int CELL = 16;  // pixels
    static constexpr int STEP = 10;  // phone units for one cell

    GridWalk(int width, int height)
        : columns_((width - 2 * MARGIN) / CELL + 1), rows_(rows_for(height)) {}

    int lap() const { return columns_ * rows_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // The datagram that leaves the cell `i % lap()`, in phone units.
    std::pair<int, int> delta(long i) const {
        const int cell = static_cast<int>(i % lap());
        const int row = cell / columns_, along = cell % columns_;
        if (along < columns_ - 1) return {row % 2 == 0 ? STEP : -STEP, 0};
        if (row < rows_ - 1) return {0, STEP};
        return {0, -(rows_ - 1) * CELL / 3};
    }

    // The pixels the move leaving the cell `i % lap()` covers.
    std::pair<int, int> pixels(long i) const {
        const auto [x0, y0] = position(static_cast<int>(i % lap()));
        const auto [x1, y1] = position(static_cast<int>((i + 1) % lap()));
        return {x1 - x0, y1 - y0};
    }

    // The screen position of a cell.
    std::pair<int, int> position(int cell) const {
        const int row = cell / columns_, along = cell % columns_;
        const int column = row % 2 == 0 ? along : columns_ - 1 - along;
        return {MARGIN + column * CELL, MARGIN + row * CELL};
    }

    // The cell at a screen position, or -1 when the position is off the walk.
    int cell_at(int x, int y) const {
        x -= MARGIN;
        y -= MARGIN;
        if (x < 0 || y < 0 || x % CELL != 0 || y % CELL != 0) return -1;
        const int column = x / CELL, row = y / CELL;
        if (column >= columns_ || row >= rows_) return -1;
        return row * columns_ + (row % 2 == 0 ? column : columns_ - 1 - column);
    }

  private:
    // As many rows as fit, with an even count (so the last row ends in the first column) and
    // a jump back of (rows - 1) cells that is a whole number of units at gain 3.
    static int rows_for(int height) {
        int rows = (height - 2 * MARGIN) / CELL + 1;
        while (rows % 2 != 0 || (rows - 1) % 3 != 0)
            --rows;
        if ((rows - 1) * CELL / 3 < 34) throw std::runtime_error("the screen is too small");
        return rows;
    }

    int columns_;
    int rows_;
};

struct Arrival {
    Clock::time_point at;
    int x = 0, y = 0;
};

// A test X client: a window covering the screen that records every MotionNotify with the
// time it was read from the connection. Recording runs on a thread between start() and
// stop(); in between runs the connection is used by the caller only.
class MotionWindow {
  public:
    explicit MotionWindow(const std::string& display_name)
        : display_(XOpenDisplay(display_name.c_str())) {
        if (display_ == nullptr) throw std::runtime_error("cannot open X display " + display_name);
        window_ = tandrel::test::full_screen_input_window(display_,
                                                          PointerMotionMask | StructureNotifyMask);
        XEvent event;
        do {
            XNextEvent(display_, &event);
        } while (event.type != MapNotify);
    }
    ~MotionWindow() {
        stop();
        XCloseDisplay(display_);
    }
    MotionWindow(const MotionWindow&) = delete;
    MotionWindow& operator=(const MotionWindow&) = delete;

    // Puts the pointer at (x, y) and forgets every event until it is there.
    void warp(int x, int y) {
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, x, y);
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    void start(std::size_t capacity) {
        arrivals_.clear();
        arrivals_.reserve(capacity);
        count_ = 0;
        stop_ = false;
        thread_ = std::thread([this] { record(); });
    }
    // Ends the recording and returns what arrived.
    std::vector<Arrival> stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return std::move(arrivals_);
    }
    // Motion events read so far; safe from any thread.
    long count() const { return count_.load(std::memory_order_acquire); }

  private:
    void record() {
        while (!stop_) {
            // Everything the connection holds is read at once; every event in it had arrived
            // by then, so they all share the time of the read.
            const int queued = XPending(display_);
            const Clock::time_point now = Clock::now();
            for (int i = 0; i < queued; ++i) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != MotionNotify) continue;
                arrivals_.push_back({now, event.xmotion.x_root, event.xmotion.y_root});
                count_.store(static_cast<long>(arrivals_.size()), std::memory_order_release);
            }
            if (queued == 0) {
                pollfd ready{ConnectionNumber(display_), POLLIN, 0};
                poll(&ready, 1, 10);
            }
        }
    }

    Display* display_;
    Window window_ = 0;
    std::vector<Arrival> arrivals_;
    std::atomic<long> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What carries the moves: "M:" datagrams to the server, or, for comparison, XTest requests
// sent by this program itself (the same moves in pixels, with XFlush after each).
enum class Path { server, bare_xtest };

// How one run goes: paced at `rate` per second, or (rate 0) back to back with at most
// `in_flight` moves sent and not yet seen as events (0: no limit).
struct RunPlan {
    Path path;
    long datagrams;
    double rate;
    long in_flight;
};

struct RunResult {
    long sent = 0;
    double send_rate = 0;
    long events = 0;
    long dropped = -1;  // by the server's UDP socket, in the kernel's count (-1: not known)
    // One per datagram, in sending order, up to the first datagram without its event.
    std::vector<double> latencies_us;
    std::vector<double> sent_us;  // when each datagram went, from the first one
};

// The kernel's count of datagrams the UDP socket bound to `port` refused for want of buffer
// space (the last column of /proc/net/udp); -1 when there is no such socket.
long udp_drops(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        unsigned address = 0, local_port = 0;
        if (std::sscanf(line.c_str(), " %*d: %x:%x", &address, &local_port) != 2) continue;
        if (static_cast<int>(local_port) != port) continue;
        std::istringstream fields(line);
        std::string field, last;
        while (fields >> field)
            last = field;
        return std::atol(last.c_str());
    }
    return -1;
}

class LatencyBench {
  public:
    LatencyBench(const std::string& display, int udp_port, const std::string& session_id)
        : walk_(SCREEN_WIDTH, SCREEN_HEIGHT),
          window_(display),
          udp_port_(udp_port),
          channel_(udp_port),
          xtest_(XOpenDisplay(display.c_str())) {
        if (xtest_ == nullptr) throw std::runtime_error("cannot open X display " + display);
        for (const auto& [dx, dy] : {std::pair{GridWalk::STEP, 0}, std::pair{-GridWalk::STEP, 0},
                                     std::pair{0, GridWalk::STEP}, walk_.delta(walk_.lap() - 1)}) {
            datagrams_.push_back(
                {dx, dy, "M:" + session_id + ":" + std::to_string(dx) + ":" + std::to_string(dy)});
        }
    }

    ~LatencyBench() { XCloseDisplay(xtest_); }
    LatencyBench(const LatencyBench&) = delete;
    LatencyBench& operator=(const LatencyBench&) = delete;

    const GridWalk& walk() const { return walk_; }

    RunResult run(const RunPlan& plan) {
        const auto [start_x, start_y] = walk_.position(0);
        window_.warp(start_x, start_y);
        const long drops_before = udp_drops(udp_port_);
        std::vector<Clock::time_point> sent_at(static_cast<std::size_t>(plan.datagrams));
        window_.start(sent_at.size());
        const auto first = Clock::now();
        const std::chrono::duration<double> period(plan.rate > 0 ? 1.0 / plan.rate : 0.0);
        for (long i = 0; i < plan.datagrams; ++i) {
            if (plan.rate > 0) {
                std::this_thread::sleep_until(
                    first + std::chrono::duration_cast<Clock::duration>(period * i));
            } else if (plan.in_flight > 0) {
                while (i - window_.count() >= plan.in_flight)
                    std::this_thread::yield();
            }
            sent_at[static_cast<std::size_t>(i)] = Clock::now();
            send(plan.path, i);
        }
        const std::chrono::duration<double> sending = Clock::now() - first;
        wait_until_quiet(plan.datagrams);
        const std::vector<Arrival> arrivals = window_.stop();

        RunResult result;
        result.sent = plan.datagrams;
        result.send_rate = static_cast<double>(plan.datagrams) / sending.count();
        result.events = static_cast<long>(arrivals.size());
        const long drops_after = udp_drops(udp_port_);
        if (plan.path == Path::server && drops_before >= 0 && drops_after >= 0)
            result.dropped = drops_after - drops_before;
        result.latencies_us = match(sent_at, arrivals);
        for (const Clock::time_point at : sent_at) {
            result.sent_us.push_back(std::chrono::duration<double, std::micro>(at - first).count());
        }
        return result;
    }

  private:
    struct Datagram {
        int dx, dy;
        std::string text;
    };

    void send(Path path, long i) {
        if (path == Path::server) {
            channel_.send(text_of(walk_.delta(i)));
        } else {
            const auto [dx, dy] = walk_.pixels(i);
            XTestFakeRelativeMotionEvent(xtest_, dx, dy, CurrentTime);
            XFlush(xtest_);
        }
    }

    const std::string& text_of(std::pair<int, int> delta) const {
        for (const Datagram& datagram : datagrams_) {
            if (datagram.dx == delta.first && datagram.dy == delta.second) return datagram.text;
        }
        throw std::logic_error("a move the walk does not make");
    }

    // Returns once every datagram has its event, or no event came for a quarter second.
    void wait_until_quiet(long datagrams) {
        long seen = window_.count();
        auto last_change = Clock::now();
        while (seen < datagrams && Clock::now() - last_change < std::chrono::milliseconds(250)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (const long now_seen = window_.count(); now_seen != seen) {
                seen = now_seen;
                last_change = Clock::now();
            }
        }
    }

    // The latency of each datagram whose event arrived where the walk says: event k must show
    // cell (k + 1) % lap. A datagram that never arrives leaves the pointer one move short of
    // the walk, after which positions no longer name datagrams: matching stops there.
    std::vector<double> match(const std::vector<Clock::time_point>& sent_at,
                              const std::vector<Arrival>& arrivals) const {
        std::vector<double> latencies;
        const std::size_t count = std::min(sent_at.size(), arrivals.size());
        for (std::size_t k = 0; k < count; ++k) {
            const int expected = static_cast<int>((k + 1) % static_cast<std::size_t>(walk_.lap()));
            if (walk_.cell_at(arrivals[k].x, arrivals[k].y) != expected) break;
            const std::chrono::duration<double, std::micro> latency = arrivals[k].at - sent_at[k];
            latencies.push_back(latency.count());
        }
        return latencies;
    }

    GridWalk walk_;
    MotionWindow window_;
    int udp_port_;
    DatagramChannel channel_;
    Display* xtest_;  // the bare path's own connection
    std::vector<Datagram> datagrams_;
};

// The value below which a share `p` of the sorted values lie (nearest rank).
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return NAN;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void print_header() {
    std::printf("%-30s %6s %10s %6s %7s %8s | %8s %8s %8s %8s %8s %8s\n", "", "sent", "sent (/s)",
                "events", "dropped", "measured", "min", "p50", "p90", "p99", "p99.9", "max");
}

void print_row(const std::string& name, const RunResult& result) {
    std::vector<double> sorted = result.latencies_us;
    std::sort(sorted.begin(), sorted.end());
    const auto microseconds = [](double value) { return std::lround(value); };
    std::printf("%-30s %6ld %10.0f %6ld %7s %8zu | %8ld %8ld %8ld %8ld %8ld %8ld\n", name.c_str(),
                result.sent, result.send_rate, result.events,
                result.dropped < 0 ? "-" : std::to_string(result.dropped).c_str(), sorted.size(),
                microseconds(percentile(sorted, 0)), microseconds(percentile(sorted, 0.5)),
                microseconds(percentile(sorted, 0.9)), microseconds(percentile(sorted, 0.99)),
                microseconds(percentile(sorted, 0.999)), microseconds(percentile(sorted, 1)));
    std::fflush(stdout);
}

// Appends one line per measured datagram: run, index, sent (us from the run's start), latency.
void write_timeline(std::ofstream& csv, const std::string& name, const RunResult& result) {
    for (std::size_t i = 0; i < result.latencies_us.size(); ++i) {
        csv << '"' << name << "\"," << i << ',' << std::lround(result.sent_us[i]) << ','
            << std::lround(result.latencies_us[i]) << '\n';
    }
}

// The first line of /proc/loadavg, with its line feed.
// "1,8,64" as numbers.
std::vector<long> numbers_in(const std::string& list) {
    std::vector<long> numbers;
    std::istringstream fields(list);
    std::string field;
    while (std::getline(fields, field, ','))
        numbers.push_back(std::atol(field.c_str()));
    return numbers;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel::testing;
    const long datagrams = argc > 1 ? std::atol(argv[1]) : 10000;
    const double rate = argc > 2 ? std::atof(argv[2]) : 250.0;
    const std::vector<long> in_flight = numbers_in(argc > 3 ? argv[3] : "1,64,0");
    std::ofstream timeline;
    if (argc > 4) {
        timeline.open(argv[4]);
        timeline << "run,datagram,sent_us,latency_us\n";
    }

    try {
        RealInputSession session(SCREEN_WIDTH, SCREEN_HEIGHT);
        const tandrel::test::Xvfb& xvfb = session.xvfb;
        LatencyBench bench(xvfb.display(), session.server.udp_port(), session.phone.session_id());
        std::printf("Xvfb %s %dx%d, the real server with real input; a walk of %d x %d cells\n",
                    xvfb.display().c_str(), SCREEN_WIDTH, SCREEN_HEIGHT, bench.walk().columns(),
                    bench.walk().rows());

        // Each way of sending runs through the server, then through bare XTest right after it,
        // so that a change in machine load shows in both.
        std::vector<RunPlan> modes{{Path::server, datagrams, rate, 0}};
        for (const long limit : in_flight)
            modes.push_back({Path::server, datagrams, 0.0, limit});
        std::vector<std::pair<std::string, RunPlan>> plans;
        for (const RunPlan& mode : modes) {
            const std::string how =
                mode.rate > 0        ? "paced " + std::to_string(std::lround(mode.rate)) + "/s"
                : mode.in_flight > 0 ? "max, " + std::to_string(mode.in_flight) + " in flight"
                                     : "max, no limit";
            RunPlan bare = mode;
            bare.path = Path::bare_xtest;
            plans.push_back({"server, " + how, mode});
            plans.push_back({"bare XTest, " + how, bare});
        }
        bench.run(RunPlan{Path::server, 1000, 1000.0, 0});  // warm-up, not reported
        std::printf("load average before: %s\n", load_average().c_str());
        print_header();
        for (const auto& [name, plan] : plans) {
            const RunResult result = bench.run(plan);
            print_row(name, result);
            if (timeline.is_open()) write_timeline(timeline, name, result);
        }
        std::printf("load average after:  %s\n", load_average().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "x11_latency_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
