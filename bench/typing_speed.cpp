// Typing speed of text the keyboard layout cannot produce, on a private Xvfb: the real tandrel
// executable with real input, asked by a paired phone to type, next to `xdotool type` at its
// default pace, in one run, into three kinds of client: a GTK 3 entry, a Qt 5 line edit
// (PyQt5) and xterm. A run is timed from the request (or xdotool's start) until the client
// shows the whole text and the request was answered (or xdotool ended), whichever is later;
// the text must arrive exactly (a run where it does not is marked, and counts with the time the
// typist itself took).
//
//   typing_speed_bench [rounds per client and typist, default 7] [text, default 30 Japanese
//                       characters]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utf8.hpp"
#include "real_input_session.hpp"
#include "support/process_runner.hpp"
#include "support/x_clients.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tandrel::bench::load_average;
using tandrel::bench::RealInputSession;
using tandrel::test::TextField;
using tandrel::test::Toolkit;
using tandrel::testing::ChildEnv;
using tandrel::testing::ChildProcess;
using tandrel::testing::PhoneConnection;

// 30 characters, none on a US keyboard, 26 of them different.
constexpr const char* DEFAULT_TEXT =
    "\u4eca\u65e5\u306f\u3068\u3066\u3082\u826f\u3044\u5929\u6c17\u306a\u306e\u3067\u3001\u8fd1"
    "\u304f\u306e\u516c\u5712\u307e\u3067\u6563\u6b69\u306b\u884c\u304d\u307e\u3057\u305f\u3002";

// Between two runs: the server's keymap changes are undone by then, and the clients are idle.
constexpr std::chrono::milliseconds SETTLE{400};
constexpr std::chrono::seconds ARRIVAL_TIMEOUT{5};

enum class Typist { server, xdotool };

struct Run {
    double seconds = 0;
    bool exact = false;
};

double since(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

class TypingBench {
  public:
    TypingBench(const std::string& display, PhoneConnection& phone, std::string text)
        : display_(display), phone_(phone), text_(std::move(text)) {}

    Run run(Typist typist, TextField& field) {
        field.focus();
        const std::string before = field.text();
        const std::string expected = before + text_;
        const Clock::time_point start = Clock::now();
        Clock::time_point done;
        if (typist == Typist::server) {
            tandrel::json::Object request;
            request.set("type", "type");
            request.set("text", text_);
            const tandrel::json::Object reply = phone_.command(request);
            done = Clock::now();
            if (!reply.find("ok")->as_bool()) {
                throw std::runtime_error("the server refused to type: " +
                                         tandrel::json::to_wire(reply));
            }
        } else {
            ChildProcess xdotool(tandrel::test::program_path("xdotool"), {"type", "--", text_},
                                 ChildEnv{{{"DISPLAY", display_}}, {}});
            if (xdotool.wait_exit(10.0) != 0) throw std::runtime_error("xdotool type failed");
            done = Clock::now();
        }
        const std::string arrived = field.wait_for_text(expected, ARRIVAL_TIMEOUT);
        const Clock::time_point shown = Clock::now();
        Run result;
        result.exact = arrived == expected;
        // A text that never arrives whole has no arrival time: such a run counts with the time
        // the typist took, which favours it.
        result.seconds = since(start, result.exact ? std::max(done, shown) : done);
        std::this_thread::sleep_for(SETTLE);
        return result;
    }

  private:
    std::string display_;
    PhoneConnection& phone_;
    std::string text_;
};

struct Row {
    std::vector<double> seconds[2];
    int exact[2] = {0, 0};
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string text = argc > 2 ? argv[2] : DEFAULT_TEXT;
    if (rounds < 1 || !tandrel::utf8::is_valid(text)) {
        std::fprintf(stderr, "usage: typing_speed_bench [rounds] [text]\n");
        return 2;
    }
    try {
        RealInputSession session;
        const tandrel::test::Xvfb& xvfb = session.xvfb;
        TypingBench bench(xvfb.display(), session.phone, text);
        std::printf("Xvfb %s, US layout; %zu characters typed, %d rounds per client and typist\n",
                    xvfb.display().c_str(), tandrel::utf8::length(text), rounds);
        std::printf("load average before: %s\n", load_average().c_str());
        std::printf("%-6s %5s  %-8s %8s %6s\n", "client", "round", "typist", "seconds", "exact");
        const Toolkit toolkits[] = {Toolkit::gtk, Toolkit::qt, Toolkit::xterm};
        Row rows[3];
        for (int t = 0; t < 3; ++t) {
            TextField field(toolkits[t], xvfb.display());
            // One untimed run each first: the clients load fonts and input methods on first use.
            bench.run(Typist::server, field);
            bench.run(Typist::xdotool, field);
            for (int round = 0; round < rounds; ++round) {
                // Alternate who goes first, so that a change in machine load shows in both.
                const Typist order[2] = {round % 2 == 0 ? Typist::server : Typist::xdotool,
                                         round % 2 == 0 ? Typist::xdotool : Typist::server};
                for (const Typist typist : order) {
                    const Run run = bench.run(typist, field);
                    const int i = typist == Typist::server ? 0 : 1;
                    rows[t].seconds[i].push_back(run.seconds);
                    rows[t].exact[i] += run.exact ? 1 : 0;
                    std::printf("%-6s %5d  %-8s %8.3f %6s\n", toolkit_name(toolkits[t]), round + 1,
                                i == 0 ? "tandrel" : "xdotool", run.seconds,
                                run.exact ? "yes" : "NO");
                    std::fflush(stdout);
                }
            }
        }
        std::printf("load average after:  %s\n\n", load_average().c_str());
        std::printf("%-6s %14s %8s %14s %8s %16s\n", "client", "tandrel median", "exact",
                    "xdotool median", "exact", "xdotool/tandrel");
        for (int t = 0; t < 3; ++t) {
            const double ours = median(rows[t].seconds[0]);
            const double theirs = median(rows[t].seconds[1]);
            std::printf("%-6s %12.3f s %4d/%-3d %12.3f s %4d/%-3d %16.2f\n",
                        toolkit_name(toolkits[t]), ours, rows[t].exact[0], rounds, theirs,
                        rows[t].exact[1], rounds, theirs / ours);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "typing_speed_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
