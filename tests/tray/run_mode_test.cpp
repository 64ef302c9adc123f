// The tray run mode in this process, with the test facility in place of the tray and a real
// server on loopback with a temporary state file: the icon, its loop until Quit, the log lines
// and the order of the shutdown.
#include "tray/run_mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging.hpp"
#include "input/backend.hpp"
#include "input/real_backend.hpp"
#include "launcher/launcher.hpp"
#include "server/command_line.hpp"
#include "state/server_state.hpp"
#include "support/phone_simulator.hpp"
#include "support/temp_dir.hpp"
#include "tray/fake_tray.hpp"
#include "tray/icon_image.hpp"
#ifdef TANDREL_HAVE_XVFB
#include "support/xvfb.hpp"
#include "unit/desktop_test_helpers.hpp"
#endif

namespace tandrel::tray {
namespace {

using testing::FakeFacility;
using testing::FakeIcon;
using testing::TempDir;

struct Line {
    std::string level, logger, message;
};

// Whether the server on this loopback port answers a ping.
bool server_answers(int port) {
    try {
        testing::PhoneConnection phone(port);
        phone.send_raw("{\"type\": \"ping\"}\n");
        return phone.read_line(2.0).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// A log sink that the server's threads may write while the test reads it.
class LockedSink : public std::streambuf {
  public:
    std::string str() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_.push_back(traits_type::to_char_type(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(data, static_cast<std::size_t>(n));
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

class TrayRun : public ::testing::Test {
  protected:
    TrayRun() {
        log::testing::reset(&log_stream_);
        tray_.facility = facility_;
        tray_.menu.autostart_installed = [] { return false; };
        tray_.menu.copy_to_clipboard = [this](const std::string& text) {
            facility_->events->push_back("copy " + text);
            return true;
        };
        tray_.menu.local_addresses = [] { return std::vector<std::string>{"192.168.7.7"}; };
        shared_.install_autostart = [] { return std::pair{true, std::string("installed")}; };
        shared_.uninstall_autostart = [] { return std::pair{true, std::string("removed")}; };
    }
    ~TrayRun() override { log::testing::reset(nullptr); }

    // The parsed options of a start with these flags.
    server::Options options(const std::vector<std::string>& extra = {}) const {
        const server::ParseResult parsed = server::parse_command_line(args(extra));
        EXPECT_FALSE(parsed.exit_now) << parsed.err;
        return parsed.options;
    }
    std::vector<std::string> args(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> all = {"--udp-port", "0",         "--tcp-port",   "0",
                                        "--host",     "127.0.0.1", "--state-file", state_file_};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    // The lines written so far; every one must be in the timestamped format.
    std::vector<Line> lines() const {
        static const std::regex format(R"(^\d\d:\d\d:\d\d  \[([A-Z]+)\]  ([^:]+): (.*)$)");
        std::vector<Line> out;
        std::istringstream in(sink_.str());
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (std::regex_match(text, m, format)) {
                out.push_back({m[1], m[2], m[3]});
            } else {
                EXPECT_FALSE(out.empty()) << "not a log line: " << text;
                if (!out.empty()) out.back().message += "\n" + text;
            }
        }
        return out;
    }
    // The index of the first line whose message begins with `start`, or -1.
    int find(const std::string& start) const {
        const auto all = lines();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].message.rfind(start, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    // The TCP port from the start-up lines (of the latest run).
    int tcp_port() const {
        static const std::regex listening(R"(TCP listening on [0-9.]+:(\d+))");
        const std::string text = sink_.str();
        std::sregex_iterator it(text.begin(), text.end(), listening), end;
        if (it == end) throw std::runtime_error("no TCP line");
        std::string port;
        for (; it != end; ++it)
            port = (*it)[1];
        return std::stoi(port);
    }

    TempDir dir_;
    std::string state_file_ = dir_.file("server_state.json");
    LockedSink sink_;
    std::ostream log_stream_{&sink_};
    std::shared_ptr<FakeFacility> facility_ = std::make_shared<FakeFacility>();
    server::OptionalComponents shared_;
    TrayComponents tray_;
};

TEST_F(TrayRun, IconLoopRunsTheMenuUntilQuitThenStopsTheServer) {
    bool answered_while_running = false;
    std::vector<std::string> menu_seen;
    facility_->script = [&](FakeIcon& icon) {
        answered_while_running = server_answers(tcp_port());
        // The connection's end is logged before the run goes on.
        for (int i = 0; i < 200 && sink_.str().find("disconnected") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        menu_seen = icon.lines();
        icon.click("Copy code");
        icon.click("Quit");
    };
    ASSERT_EQ(run_tray(options({"--fake-input"}), shared_, tray_), 0);

    ASSERT_TRUE(facility_->look.has_value());
    EXPECT_EQ(facility_->look->name, "tandrel");
    EXPECT_EQ(facility_->look->title, "Tandrel");
    EXPECT_EQ(facility_->look->image.pixels, make_icon_image().pixels);
    EXPECT_EQ(facility_->look->image.width, 64);

    ASSERT_EQ(menu_seen.at(0).rfind("(off) Pairing code:  ", 0), 0u);
    const std::string code = menu_seen.at(0).substr(std::string("(off) Pairing code:  ").size());
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(menu_seen.at(2), "(off) Wi-Fi:  192.168.7.7 : " + std::to_string(tcp_port()));
    EXPECT_EQ(*facility_->events, (std::vector<std::string>{
                                      "run", "copy " + code,
                                      "notify Tandrel: Pairing code " + code + " copied", "stop"}));
    EXPECT_TRUE(answered_while_running);
    EXPECT_FALSE(server_answers(tcp_port()));

    const auto all = lines();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().logger, "tandrel-tray");
    EXPECT_EQ(all.back().level, "INFO");
    EXPECT_EQ(all.back().message, "tray exiting \u2014 stopping server");
    // The tray mode's own start: no headless start-up lines, its own fake-input warning.
    EXPECT_EQ(find("Tandrel - desktop server starting"), -1);
    EXPECT_EQ(find("Hostname: "), -1);
    const int fake = find("FAKE INPUT MODE \u2014 ");
    ASSERT_GE(fake, 0);
    EXPECT_EQ(all[fake].logger, "tandrel-tray");
    EXPECT_EQ(all[fake].level, "WARNING");
    EXPECT_EQ(all[fake].message,
              "FAKE INPUT MODE \u2014 " + input::real_facility_name() + " is NOT used");
    EXPECT_LT(fake, find("UDP listening on "));
}

TEST_F(TrayRun, PermissionCheckAndUnpairAllRunOnTheTrayLoggerBeforeTheServerStarts) {
    {
        state::ServerState state = state::ServerState::load_or_create(state_file_);
        state.add_device(std::string(32, 'b'), "Old phone");
    }
    std::vector<std::string> logger_names;
    shared_.check_permissions = [&](const log::Logger& logger) {
        logger_names.push_back(logger.name());
        logger.warning("permission finding");
        permissions::Summary summary;
        summary.platform = "darwin";
        summary.accessibility_granted = permissions::Accessibility::denied;
        return summary;
    };
    tray_.menu.platform = "darwin";
    std::vector<std::string> menu_seen;
    facility_->script = [&](FakeIcon& icon) {
        menu_seen = icon.lines();
        icon.click("Quit");
    };
    ASSERT_EQ(run_tray(options({"--fake-input", "--unpair-all"}), shared_, tray_), 0);

    // The check runs with the recording backend as well.
    EXPECT_EQ(logger_names, std::vector<std::string>{"tandrel-tray"});
    const auto all = lines();
    const int finding = find("permission finding");
    const int unpaired = find("unpair-all: forgot 1 device(s)");
    ASSERT_GE(finding, 0);
    ASSERT_GE(unpaired, 0);
    EXPECT_EQ(all[unpaired].logger, "tandrel-tray");
    EXPECT_EQ(all[unpaired].level, "WARNING");
    EXPECT_LT(finding, unpaired);
    EXPECT_LT(unpaired, find("UDP listening on "));
    EXPECT_EQ(state::ServerState::load_or_create(state_file_).device_count(), 0u);
    EXPECT_NE(std::find(menu_seen.begin(), menu_seen.end(), "\u26a0 Open Accessibility settings"),
              menu_seen.end());
    EXPECT_NE(std::find(menu_seen.begin(), menu_seen.end(),
                        "(off) Status:  running (" +
                            state::ServerState::load_or_create(state_file_)
                                .server_id()
                                .as_string()
                                .substr(0, 8) +
                            "\u2026) \u2022 0 paired devices"),
              menu_seen.end());
}

// Whether a thread of this process is named `name` (Linux names threads in /proc).
bool thread_named(const std::string& name) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

TEST_F(TrayRun, VerboseTurnsOnDebugLinesButNoStatisticsLogger) {
    for (const bool verbose : {false, true}) {
        log::testing::reset(&log_stream_);
        std::optional<bool> stats_thread;
        facility_->script = [&](FakeIcon& icon) {
            stats_thread = thread_named("stats-logger");
            icon.click("Quit");
        };
        std::vector<std::string> extra = {"--fake-input"};
        if (verbose) extra.push_back("-v");
        ASSERT_EQ(run_tray(options(extra), shared_, tray_), 0);
        EXPECT_EQ(log::Logger("tandrel-tray").debug_enabled(), verbose);
#ifdef __linux__
        EXPECT_EQ(stats_thread, std::optional<bool>(false));
#endif
    }
}

TEST_F(TrayRun, FailureInsideTheLoopStopsTheServerAndReachesTheCaller) {
    facility_->script = [](FakeIcon&) { throw std::runtime_error("the loop broke"); };
    EXPECT_THROW(run_tray(options({"--fake-input"}), shared_, tray_), std::runtime_error);
    EXPECT_EQ(lines().back().message, "tray exiting \u2014 stopping server");
    EXPECT_FALSE(server_answers(tcp_port()));
}

TEST_F(TrayRun, UsageErrorEndsBeforeAnythingStarts) {
    // The launcher parses once, before any front.
    launcher::Assembly assembly{"linux", shared_, tray_};
    EXPECT_EQ(launcher::run(args({"--no-such-flag"}), assembly), 2);
    EXPECT_FALSE(facility_->look.has_value());
    EXPECT_TRUE(lines().empty());
}

#ifdef TANDREL_HAVE_XVFB
// The overlay controller's stand-in: at its stop, whether the server still answered.
class StopRecordingOverlay : public overlay::Overlay {
  public:
    explicit StopRecordingOverlay(std::function<int()> port) : port_(std::move(port)) {}
    void apply(const json::Object&) override {}
    void deactivate() override {}
    void stop() override { server_up_at_stop.push_back(server_answers(port_())); }
    std::vector<bool> server_up_at_stop;

  private:
    std::function<int()> port_;
};

TEST_F(TrayRun, QuitStopsTheOverlayBeforeTheServer) {
    test::Xvfb xvfb(320, 240);
    desktop_test::EnvOverride display("DISPLAY", xvfb.display());
    desktop_test::EnvOverride wayland("WAYLAND_DISPLAY", std::nullopt);
    desktop_test::EnvOverride fake("TANDREL_FAKE_INPUT", std::nullopt);
    auto overlay = std::make_shared<StopRecordingOverlay>([this] { return tcp_port(); });
    shared_.make_overlay = [overlay] { return overlay; };
    facility_->script = [](FakeIcon& icon) { icon.click("Quit"); };
    ASSERT_EQ(run_tray(options(), shared_, tray_), 0);
    EXPECT_EQ(overlay->server_up_at_stop, std::vector<bool>{true});
    EXPECT_FALSE(server_answers(tcp_port()));
    input::use_fake_input();  // let go of the X server before it stops
}
#endif

TEST_F(TrayRun, PairedPhoneClosesItsPopupAndIsNamedInANotification) {
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::string> closed;
    };
    for (const Case& c : std::vector<Case>{{{}, {"127.0.0.1"}}, {{"--no-popup"}, {}}}) {
        SCOPED_TRACE(c.flags.empty() ? "popup" : "--no-popup");
        facility_->events->clear();
        std::vector<std::string> closed;
        shared_.show_pairing_code = [](const std::string&, const std::string&, const std::string&) {
            return true;
        };
        shared_.close_pairing_code = [&](const std::string& address) { closed.push_back(address); };
        std::optional<json::Object> reply;
        facility_->script = [&](FakeIcon& icon) {
            testing::PhoneConnection phone(tcp_port());
            phone.pair_request("Pixel");
            const std::string code =
                icon.lines().at(0).substr(std::string("(off) Pairing code:  ").size());
            // A name that would break the line or turn the text around shows as plain text.
            reply = phone.pair(json::Value(code), "  Pixel\u202e 7\n");
            icon.click("Quit");
        };
        std::vector<std::string> all = {"--fake-input"};
        all.insert(all.end(), c.flags.begin(), c.flags.end());
        ASSERT_EQ(run_tray(options(all), shared_, tray_), 0);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->find("ok")->as_bool(), true);
        EXPECT_EQ(*facility_->events,
                  (std::vector<std::string>{"run", "notify Tandrel: Paired with Pixel 7", "stop"}));
        EXPECT_EQ(closed, c.closed);
    }
}

TEST_F(TrayRun, LaterStartIsShownTheCodeAndAddressInANotification) {
    std::function<void()> show;
    int given = 0;
    shared_.on_show_request = [&](std::function<void()> action) {
        ++given;
        show = std::move(action);
    };
    std::string code;
    facility_->script = [&](FakeIcon& icon) {
        ASSERT_TRUE(show) << "the action is there while the icon runs";
        code = icon.lines().at(0).substr(std::string("(off) Pairing code:  ").size());
        show();
        icon.click("Quit");
    };
    ASSERT_EQ(run_tray(options({"--fake-input"}), shared_, tray_), 0);
    EXPECT_FALSE(show) << "taken away before the icon goes";
    EXPECT_EQ(given, 2);
    EXPECT_EQ(*facility_->events,
              (std::vector<std::string>{"run",
                                        "notify Tandrel: Pairing code:  " + code +
                                            "\nWi-Fi:  192.168.7.7 : " + std::to_string(tcp_port()),
                                        "stop"}));
    EXPECT_GE(find("Tandrel is already running: another start asked for it"), 0);
}

}  // namespace
}  // namespace tandrel::tray
