// Sustained pointer moves per second on a private Xvfb: the X11 backend's move() next to a
// bare XTestFakeRelativeMotionEvent + XFlush loop on its own connection, measured in the
// same run, in alternating order. A round ends when the server has applied the last move
// (read back with XQueryPointer on a third connection), so the rate is the server's too.
//
//   xtest_throughput_bench [moves per round, default 200000] [rounds, default 9]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "input/x11/x11_backend.hpp"
#include "support/xvfb.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Move = std::function<void(int, int)>;

constexpr int START_X = 640, START_Y = 512;

struct Pointer {
    Display* display;

    void warp(int x, int y) {
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
        XSync(display, False);
    }
    bool at(int x, int y) {
        Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x,
                      &win_y, &mask);
        return root_x == x && root_y == y;
    }
};

// Moves right and left `moves` times, then one step down, and waits until the pointer
// shows that last step. Returns moves per second.
double run_round(const Move& move, Pointer& pointer, long moves) {
    pointer.warp(START_X, START_Y);
    const auto start = Clock::now();
    for (long i = 0; i < moves; ++i)
        move(i % 2 == 0 ? 1 : -1, 0);
    move(0, 1);
    while (!pointer.at(START_X, START_Y + 1)) {
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    return static_cast<double>(moves + 1) / took.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long moves = argc > 1 ? std::atol(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;

    tandrel::test::Xvfb xvfb;
    Display* bare = XOpenDisplay(xvfb.display().c_str());
    Pointer pointer{XOpenDisplay(xvfb.display().c_str())};
    if (bare == nullptr || pointer.display == nullptr) {
        std::fprintf(stderr, "cannot connect to %s\n", xvfb.display().c_str());
        return 1;
    }
    const auto backend = tandrel::input::x11::make_x11_backend(xvfb.display());

    const Move bare_move = [bare](int dx, int dy) {
        XTestFakeRelativeMotionEvent(bare, dx, dy, CurrentTime);
        XFlush(bare);
    };
    const Move backend_move = [&backend](int dx, int dy) { backend->mouse->move(dx, dy); };

    std::printf("Xvfb %s, %ld moves per round, %d rounds\n", xvfb.display().c_str(), moves, rounds);
    std::printf("%-6s %18s %18s %8s\n", "round", "bare XTest (/s)", "backend (/s)", "ratio");
    std::vector<double> bare_rates, backend_rates;
    for (int round = 1; round <= rounds; ++round) {
        // Which one goes first alternates, so that a drift in machine load favours neither.
        if (round % 2 == 1) {
            bare_rates.push_back(run_round(bare_move, pointer, moves));
            backend_rates.push_back(run_round(backend_move, pointer, moves));
        } else {
            backend_rates.push_back(run_round(backend_move, pointer, moves));
            bare_rates.push_back(run_round(bare_move, pointer, moves));
        }
        std::printf("%-6d %18.0f %18.0f %8.3f\n", round, bare_rates.back(), backend_rates.back(),
                    backend_rates.back() / bare_rates.back());
    }
    const double bare_median = median(bare_rates), backend_median = median(backend_rates);
    std::printf("%-6s %18.0f %18.0f %8.3f\n", "median", bare_median, backend_median,
                backend_median / bare_median);

    XCloseDisplay(bare);
    XCloseDisplay(pointer.display);
    return 0;
}
