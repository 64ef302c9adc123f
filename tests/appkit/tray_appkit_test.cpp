// The tray's AppKit status item run for real: the tray run mode built against GNUstep, started
// under a private X server, its menu looked at and clicked from inside its own run loop, the
// copied code read back from the X clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"
#include "platform/process.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tray/icon_image.hpp"

namespace tandrel::testing {
namespace {

#ifdef TANDREL_TRAY_APPKIT
const char* const HOST = TANDREL_TRAY_APPKIT;
#else
const char* const HOST = nullptr;
#endif

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The log lines' "name: message" parts, one a line.
std::string err_messages(const std::string& err) {
    static const std::regex prefix(R"((^|\n)\d\d:\d\d:\d\d  \[[A-Z]+\]  )");
    return std::regex_replace(err, prefix, "$1");
}

// Polls the child's standard output for `text` until `seconds` pass; whether it came.
bool wait_until_out(ChildProcess& child, const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (child.out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string pixel_line(const tray::Image& image, int x, int y) {
    const tray::Rgba p = image.pixel(x, y);
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(p[0]) + " " +
           std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
}

class TrayAppKit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HOST) GTEST_SKIP() << "GNUstep is not installed: the AppKit tray was not built";
        xclip_ = platform::find_program("xclip").value_or("");
        if (xclip_.empty()) GTEST_SKIP() << "xclip is not installed";
        xvfb_ = std::make_unique<test::Xvfb>(800, 600);
        // GNUstep keeps its defaults under HOME; no application icon window.
        std::filesystem::create_directories(dir_.file("home/GNUstep/Defaults"));
        write_text(dir_.file("home/GNUstep/Defaults/.GNUstepDefaults"),
                   "{ NSGlobalDomain = { GSSuppressAppIcon = YES; }; }\n");
        std::filesystem::create_directories(dir_.file("bin"));
        std::filesystem::create_symlink(xclip_, dir_.file("bin/xclip"));
    }

    // `notifications`: the notification centre's behaviour (user_notifications_standin.mm);
    // empty for none.
    std::unique_ptr<ChildProcess> start(const std::string& mode,
                                        const std::string& notifications = "",
                                        bool terminate = false) {
        ChildEnv env = {{{"DISPLAY", xvfb_->display()},
                         {"HOME", dir_.file("home")},
                         {"PATH", dir_.file("bin") + ":/usr/bin:/bin"}},
                        {"WAYLAND_DISPLAY", "TANDREL_FAKE_INPUT"}};
        if (terminate) env.set["TANDREL_HOST_TERMINATE"] = "1";
        if (notifications.empty()) {
            env.unset.push_back("TANDREL_STANDIN_NOTIFICATIONS");
        } else {
            env.set["TANDREL_STANDIN_NOTIFICATIONS"] = notifications;
        }
        return std::make_unique<ChildProcess>(
            HOST,
            std::vector<std::string>{mode, "--fake-input", "--host", "127.0.0.1", "--udp-port", "0",
                                     "--tcp-port", "0", "--state-file", dir_.file("state.json")},
            env);
    }

    TempDir dir_;
    std::string xclip_;
    std::unique_ptr<test::Xvfb> xvfb_;
};

TEST_F(TrayAppKit, MenuShowsItsLinesRunsItsActionsAndQuitEndsTheLoop) {
    const auto running = start("unplaced");
    ChildProcess& child = *running;
    const auto status = child.wait_exit(60.0);
    child.wait_output_closed(10.0);
    const std::string out = child.out();
    const std::string err = child.err();
    ASSERT_EQ(status, std::optional<int>(0)) << out << err;

    EXPECT_EQ(lines_starting(out, "title "), std::vector<std::string>{"Tandrel"});
    EXPECT_EQ(lines_starting(out, "image "), std::vector<std::string>{"64x64 shown at 18"});
    const tray::Image icon = tray::make_icon_image();
    EXPECT_EQ(lines_starting(out, "pixel "),
              (std::vector<std::string>{pixel_line(icon, 0, 0), pixel_line(icon, 32, 10),
                                        pixel_line(icon, 26, 30)}));

    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(PAIRING CODE:  (\d{6}))"))) << err;
    const std::string first_code = m[1];
    const std::vector<std::string> menu = lines_starting(out, "menu ");
    ASSERT_EQ(menu.size(), 16u) << out;
    EXPECT_EQ(menu[0], "(off) Pairing code:  " + first_code);
    EXPECT_EQ(menu[1].rfind("(off) Status:  running (", 0), 0u) << menu[1];
    EXPECT_EQ(menu[2].rfind("(off) Wi-Fi:  ", 0), 0u) << menu[2];
    EXPECT_EQ(std::vector<std::string>(menu.begin() + 3, menu.end()),
              (std::vector<std::string>{"---", "Show pairing code", "Copy code", "Copy IP address",
                                        "Rotate code", "---", "Unpair all devices", "---",
                                        "Autostart:  off", "> Install at login", "> Uninstall",
                                        "---", "Quit"}));

    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(pairing code rotated -> (\d{6}))"))) << err;
    const std::string code = m[1];
    EXPECT_EQ(lines_starting(out, "after rotate "),
              std::vector<std::string>{"Pairing code:  " + code});
    EXPECT_EQ(lines_starting(out, "after install "), std::vector<std::string>{"Autostart:  on"});
    EXPECT_EQ(lines_starting(out, "after reopening "), std::vector<std::string>{"Autostart:  off"});
    EXPECT_EQ(lines_starting(out, "missing "), std::vector<std::string>{});
    // GNUstep has no notification centre: the facility writes notifications to the console.
    EXPECT_EQ(lines_starting(err_messages(err), "tandrel-tray: notification: "),
              (std::vector<std::string>{
                  "Tandrel: New pairing code: " + code, "Tandrel: Pairing code " + code + " copied",
                  "Tandrel: Unpaired 0 devices", "Tandrel \u2713: registered at login"}));
    EXPECT_NE(err.find("]  tandrel-tray: tray exiting \u2014 stopping server"), std::string::npos)
        << err;
    EXPECT_EQ(lines_starting(out, "returned "), std::vector<std::string>{"0"});

    // The code went to the X clipboard.
    const auto pasted = run_to_end(xclip_, {"-o", "-selection", "clipboard"},
                                   {{{"DISPLAY", xvfb_->display()}}, {}}, 10.0);
    EXPECT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_EQ(pasted.out, code);
}

// macOS answers the authorization request later, on a thread of its own. Every message waits
// for that answer: delivered once granted, written to the log once refused (with the error
// when the request failed), and a delivery that fails is logged with its error. None is
// handed to the centre before the answer, and every handler copy the centre made is released.
TEST_F(TrayAppKit, NotificationsWaitForTheAnswerAndAreLoggedUnlessDelivered) {
    const struct {
        const char* centre;
        bool delivered;
        const char* refusal;  // the log line after a refusal; empty: none
        const char* failure;  // the error of each failed delivery; empty: none
    } cases[] = {
        {"granted", true, "", ""},
        {"denied", false,
         "tandrel-tray: notifications are off for Tandrel; messages go to this log", ""},
        {"error", false,
         "tandrel-tray: notifications are unavailable (The notification centre failed); messages "
         "go to this log",
         ""},
        {"undeliverable", false, "", "The notification could not be shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.centre);
        const auto running = start("unplaced", c.centre);
        ChildProcess& child = *running;
        const auto status = child.wait_exit(60.0);
        child.wait_output_closed(10.0);
        const std::string out = child.out();
        const std::string err = err_messages(child.err());
        ASSERT_EQ(status, std::optional<int>(0)) << out << err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(pairing code rotated -> (\d{6}))")));
        const std::string code = m[1];
        const std::vector<std::string> messages = {
            "Tandrel: New pairing code: " + code, "Tandrel: Pairing code " + code + " copied",
            "Tandrel: Unpaired 0 devices", "Tandrel \u2713: registered at login"};

        EXPECT_EQ(lines_starting(out, "notifications: authorization asked with options "),
                  std::vector<std::string>{"4"});
        EXPECT_EQ(lines_starting(out, "notifications: refused "), std::vector<std::string>{});
        // Each delivery is answered on a thread of its own, in no set order.
        EXPECT_EQ(sorted(lines_starting(out, "notifications: delivered ")),
                  c.delivered ? sorted(messages) : std::vector<std::string>{});
        EXPECT_EQ(lines_starting(err, "tandrel-tray: notification: "),
                  c.delivered || *c.failure ? std::vector<std::string>{} : messages);
        std::vector<std::string> failed;
        for (const auto& message : messages)
            if (*c.failure) failed.push_back(std::string(c.failure) + "): " + message);
        EXPECT_EQ(sorted(lines_starting(err, "tandrel-tray: notification not shown (")),
                  sorted(failed));
        const std::string refusal = *c.refusal ? c.refusal : "tandrel-tray: notifications are";
        EXPECT_EQ(lines_starting(err, refusal).size(), *c.refusal ? 1u : 0u) << err;
        EXPECT_EQ(lines_starting(out, "notification centre still busy"),
                  std::vector<std::string>{});
        EXPECT_EQ(lines_starting(out, "handler copies alive "), std::vector<std::string>{"0"});
    }
}

// Logout, a "quit" Apple event and Activity Monitor's Quit reach the program as
// -[NSApplication terminate:], which exits the process from inside the loop: the ordered stop
// of Quit runs before that exit, so the button a phone holds is let go, and the process ends
// with status 0.
TEST_F(TrayAppKit, TerminateFromOutsideRunsTheOrderedStopBeforeTheExit) {
    const auto running = start("unplaced", "", true);
    ChildProcess& child = *running;
    child.wait_for_err_line("PAIRING CODE", 30.0);
    std::smatch m;
    const std::string started = child.err();
    ASSERT_TRUE(std::regex_search(started, m, std::regex(R"(PAIRING CODE:  (\d{6}))")));
    const std::string code = m[1];
    ASSERT_TRUE(
        std::regex_search(started, m, std::regex(R"(TCP listening on 127\.0\.0\.1:(\d+))")));
    {
        PhoneConnection phone(std::stoi(m[1]));
        ASSERT_EQ(json::to_wire(phone.pair(json::Value(code))).rfind("{\"ok\": true", 0), 0u);
        json::Object down;
        down.set("type", "mousedown");
        down.set("button", "right");
        ASSERT_EQ(json::to_wire(phone.command(down)), "{\"ok\": true}");
        const auto status = child.wait_exit(30.0);
        child.wait_output_closed(10.0);
        EXPECT_EQ(status, std::optional<int>(0)) << child.out() << child.err();
    }
    const std::string out = child.out();
    const std::string err = err_messages(child.err());
    EXPECT_EQ(lines_starting(out, "terminating"), std::vector<std::string>{""}) << out;
    EXPECT_EQ(lines_starting(out, "exiting"), std::vector<std::string>{""}) << out;
    EXPECT_EQ(lines_starting(out, "returned "), std::vector<std::string>{}) << "exited inside";
    EXPECT_EQ(lines_starting(err, "tandrel-tray: tray exiting \u2014 stopping server"),
              std::vector<std::string>{""})
        << err;
    EXPECT_EQ(lines_starting(out, "recorded "),
              (std::vector<std::string>{"press right", "release right"}))
        << out;
}

// Ctrl-C in the terminal and the SIGTERM of "launchctl unload" end the running icon loop as
// Quit does: the server is stopped in order and the run returns 0.
TEST_F(TrayAppKit, CtrlCAndSigtermEndTheIconLoopAsQuitDoes) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const auto running = start("idle");
        ChildProcess& child = *running;
        child.wait_for_err_line("PAIRING CODE", 30.0);
        ASSERT_TRUE(wait_until_out(child, "looping\n", 30.0)) << child.out() << child.err();
        // The loop is running: give it a moment in [NSApp run] before the signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.signal(signal);
        const auto status = child.wait_exit(10.0);
        child.wait_output_closed(5.0);
        EXPECT_EQ(status, std::optional<int>(0)) << child.out() << child.err();
        EXPECT_NE(child.err().find("]  tandrel-tray: tray exiting \u2014 stopping server"),
                  std::string::npos)
            << child.err();
        EXPECT_EQ(lines_starting(child.out(), "returned "), std::vector<std::string>{"0"});
    }
}

// GNUstep's AppKit has no system status bar: the program's facility cannot create the icon, and
// the run goes on headless until Ctrl-C.
TEST_F(TrayAppKit, WithoutAStatusBarTheServerRunsOnUntilCtrlC) {
    const auto running = start("system");
    ChildProcess& child = *running;
    child.wait_for_err_line(
        "tray unavailable (AppKit has no status bar) \u2014 running headless; "
        "pairing code is printed in this console",
        30.0);
    child.signal(SIGINT);
    EXPECT_EQ(child.wait_exit(10.0), std::optional<int>(0));
    child.wait_output_closed(5.0);
    EXPECT_EQ(child.err().find("tray exiting"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::testing
