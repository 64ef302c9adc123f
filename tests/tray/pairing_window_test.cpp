// The pairing window closes when the pairing it shows the code for succeeds: the gate's
// closing rule, a dialog program killed when its run is cancelled, and the real executable
// with a real zenity on a private X server while a phone pairs over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging.hpp"
#include "pairing_popup/dialog_gate.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "platform/cancellation.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "unit/desktop_test_helpers.hpp"
#ifdef TANDREL_HAVE_XVFB
#include "support/xvfb.hpp"
#endif

namespace tandrel::testing {
namespace {

using desktop_test::wait_until;
using pairing_popup::detail::DialogGate;

const log::Logger& test_log() {
    static const log::Logger logger("tandrel");
    return logger;
}

// A dialog that stays open until it is closed from outside, and records how it ended.
struct HeldDialog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ended;

    DialogGate::ClosableDialog dialog() {
        return [this](const std::string& code, const std::string&, const std::string&,
                      const std::shared_ptr<platform::Cancellation>& close) {
            close->on_cancel([this] {
                std::lock_guard inner(mutex);
                changed.notify_all();
            });
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return close->cancelled(); });
            ended.push_back(code + (close->cancelled() ? " closed" : " timed out"));
            lock.unlock();
            close->on_cancel(nullptr);
        };
    }
};

TEST(PairingWindow, ClosesForThePhoneItWasShownForOrForAnyWhenShownWithoutOne) {
    struct Case {
        std::string shown_for;  // the pair request's address; empty: from the menu
        std::string paired;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"192.168.1.5", "192.168.1.5", true},
        {"192.168.1.5", "192.168.1.6", false},
        {"", "192.168.1.6", true},
    };
    double now = 100.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown_for + " / " + c.paired);
        HeldDialog held;
        DialogGate gate(
            held.dialog(), [&] { return now; }, test_log());
        ASSERT_TRUE(gate.show("123456", "Pixel", c.shown_for, pairing_popup::DEFAULT_TITLE));
        EXPECT_EQ(gate.close_for(c.paired), c.closes);
        if (c.closes) {
            ASSERT_TRUE(wait_until([&] { return !gate.active(); }, 5.0));
            std::lock_guard lock(held.mutex);
            EXPECT_EQ(held.ended, std::vector<std::string>{"123456 closed"});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(gate.active()) << "another phone's pairing leaves it open";
            EXPECT_TRUE(gate.close_for(c.shown_for));
            ASSERT_TRUE(wait_until([&] { return !gate.active(); }, 5.0));
        }
        // Nothing open: nothing to close.
        EXPECT_FALSE(gate.close_for(c.paired));
        now += 100.0;
    }
}

TEST(PairingWindow, CancelledRunKillsTheDialogProgramAtOnce) {
    auto close = std::make_shared<platform::Cancellation>();
    platform::RunOptions options;
    options.timeout_seconds = 30;
    options.cancel = close;
    std::thread closer([close] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close->cancel();
    });
    const double start = platform::monotonic_seconds();
    const platform::RunResult result = platform::run_program({"sleep", "20"}, options);
    const double took = platform::monotonic_seconds() - start;
    closer.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(took, 3.0);
    // Cancelled before it starts: the program is stopped on its first look.
    const platform::RunResult again = platform::run_program({"sleep", "20"}, options);
    EXPECT_TRUE(again.cancelled);
}

#ifdef TANDREL_HAVE_XVFB
std::string xdotool_search(const std::string& display, const std::string& title) {
    platform::RunOptions options;
    options.timeout_seconds = 20;
    options.err = platform::Output::discard;
    desktop_test::EnvOverride on(std::string("DISPLAY"), display);
    return platform::run_program({"xdotool", "search", "--name", title}, options).out;
}

TEST(PairingWindow, RealPopupClosesWhenThePhoneItShowsTheCodeForPairs) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) {
        if (!platform::find_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    test::Xvfb x(800, 600);
    TempDir dir;
    ServerProcess server(dir.file("server_state.json"), {},
                         ChildEnv{{{"DISPLAY", x.display()}}, {}});
    const std::string code = server.pairing_code();
    const std::string title = pairing_popup::DEFAULT_TITLE;
    auto window_open = [&] { return !xdotool_search(x.display(), title).empty(); };

    PhoneConnection asking(server.tcp_port(), "127.0.0.2");
    asking.pair_request("Pixel");
    ASSERT_TRUE(wait_until(window_open, 20.0)) << "no popup appeared\n" << server.process().err();

    // Another phone that pairs with the same code leaves this phone's popup open.
    PhoneConnection other(server.tcp_port(), "127.0.0.3");
    ASSERT_TRUE(other.pair(json::Value(code), "Other").find("ok")->as_bool());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(window_open());

    ASSERT_TRUE(asking.pair(json::Value(code), "Pixel").find("ok")->as_bool());
    EXPECT_TRUE(wait_until([&] { return !window_open(); }, 5.0)) << "the popup stayed open";
    EXPECT_EQ(server.interrupt_and_wait(), 0);
    // Closed from here, which is no failure of the popup.
    EXPECT_EQ(server.process().err().find("pairing popup"), std::string::npos)
        << server.process().err();
}

// The real server with a zenity that fails as slowly as a real one on a busy machine: without a
// display its request never counts as shown, however long the program takes to fail.
TEST(PairingWindow, ADialogThatFailsSlowlyWithoutADisplayCountsAsNotShown) {
    TempDir dir;
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    desktop_test::write_recording_program(bin, "zenity",
                                          "sleep 1.5\necho 'cannot open display' >&2\nexit 1\n");
    ServerProcess server(
        dir.file("server_state.json"), {},
        ChildEnv{{{"DISPLAY", ":31999"}, {"PATH", bin + ":/usr/bin:/bin"}}, {"WAYLAND_DISPLAY"}});
    PhoneConnection asking(server.tcp_port(), "127.0.0.2");
    asking.pair_request("Pixel");
    ASSERT_TRUE(
        wait_until([&] { return !desktop_test::recorded_calls(bin, "zenity").empty(); }, 10.0))
        << "the dialog program never ran\n"
        << server.process().err();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(server.process().err().find("pair: 127.0.0.2 is shown on the screen"),
              std::string::npos)
        << server.process().err();
    EXPECT_EQ(server.interrupt_and_wait(), 0);
}

// The real server with a real zenity: the popup goes with the server's ordered stop, and a
// dialog program that cannot show anything (no display) opens no pairing window.
TEST(PairingWindow, ThePopupEndsWithTheServerAndOneThatFailsCountsAsNotShown) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) {
        if (!platform::find_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    test::Xvfb x(800, 600);
    const std::string title = pairing_popup::DEFAULT_TITLE;
    auto window_open = [&] { return !xdotool_search(x.display(), title).empty(); };
    const struct {
        const char* display;  // the server's
        bool shown;
    } cases[] = {{"", true}, {":31999", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("DISPLAY ") + (c.shown ? x.display() : c.display));
        TempDir dir;
        ServerProcess server(dir.file("server_state.json"), {},
                             ChildEnv{{{"DISPLAY", c.shown ? x.display() : c.display}}, {}});
        PhoneConnection asking(server.tcp_port(), "127.0.0.2");
        asking.pair_request("Pixel");
        const std::string shown_line = "pair: 127.0.0.2 is shown on the screen";
        if (c.shown) {
            ASSERT_TRUE(wait_until(window_open, 20.0)) << "no popup\n" << server.process().err();
            EXPECT_TRUE(wait_until(
                [&] { return server.process().err().find(shown_line) != std::string::npos; }, 5.0));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_EQ(server.process().err().find(shown_line), std::string::npos)
                << server.process().err();
        }
        EXPECT_EQ(server.interrupt_and_wait(), 0);
        EXPECT_FALSE(window_open()) << "the popup outlived the server";
    }
}
#endif

}  // namespace
}  // namespace tandrel::testing
