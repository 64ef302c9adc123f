// The real tandrel executable on Linux runs the tray mode: on a session bus without a watcher or
// without a host it says why and serves on until Ctrl-C; with one it registers its item and a
// Ctrl-C ends the icon loop in order; --headless is the headless run.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_tray_host.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

class SniRunMode : public ::testing::Test {
  protected:
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& extra = {},
                                        const std::string& bus_address = {}) {
        std::vector<std::string> args = {
            "--fake-input", "--no-popup", "--host",       "127.0.0.1",           "--udp-port", "0",
            "--tcp-port",   "0",          "--state-file", dir.file("state.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildEnv env;
        env.set["DBUS_SESSION_BUS_ADDRESS"] = bus_address.empty() ? bus.address() : bus_address;
        env.set["HOME"] = dir.path();
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TANDREL_FAKE_INPUT"};
        return std::make_unique<ChildProcess>(tandrel_executable(), args, env);
    }

    PrivateSessionBus bus;
    TempDir dir;
};

// Without a session bus, a watcher or a host the tray front says why and hands over to the
// headless front before anything starts: its start-up lines, its wait, its shutdown line.
TEST_F(SniRunMode, WithoutBusWatcherOrHostTheHeadlessFrontServesAndSaysWhy) {
    struct Case {
        std::string name;
        bool bus;
        bool watcher;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{
             {"no session bus", false, false, "no session bus: "},
             {"no watcher", true, false, "no StatusNotifierWatcher on the session bus"},
             {"no host", true, true, "no StatusNotifierHost registered with the watcher"}}) {
        SCOPED_TRACE(c.name);
        FakeTrayHostOptions options;
        options.watcher = c.watcher;
        options.host_registered = false;
        std::optional<FakeTrayHost> host;
        if (c.bus) host.emplace(bus.address(), options);
        auto child =
            start({}, c.bus ? std::string() : "unix:path=" + dir.file("no-bus-here.socket"));
        const std::string warning = child->wait_for_err_line("tray unavailable (");
        EXPECT_NE(warning.find("[WARNING]  tandrel-tray: tray unavailable (" + c.reason),
                  std::string::npos)
            << warning;
        EXPECT_NE(
            warning.find(") \u2014 running headless; pairing code is printed in this console"),
            std::string::npos)
            << warning;
        child->wait_for_err_line("PAIRING CODE:");
        // The server answers while the run waits for Ctrl-C.
        const std::string line = child->err();
        const std::string marker = "TCP listening on 127.0.0.1:";
        ASSERT_NE(line.find(marker), std::string::npos) << line;
        const int port = std::stoi(line.substr(line.find(marker) + marker.size()));
        EXPECT_TRUE(PhoneConnection(port).ping().find("ok")->as_bool());
        child->signal(SIGINT);
        EXPECT_EQ(child->wait_exit(10.0), std::optional<int>(0));
        child->wait_output_closed(5.0);
        const std::string err = child->err();
        const std::size_t starting = err.find("]  tandrel: Tandrel - desktop server starting\n");
        const std::size_t hostname = err.find("]  tandrel: Hostname: ");
        const std::size_t shutdown = err.find("]  tandrel: Shutdown requested.\n");
        EXPECT_LT(err.find("tray unavailable ("), starting) << err;
        EXPECT_LT(starting, hostname) << err;
        EXPECT_LT(hostname, err.find("PAIRING CODE:")) << err;
        EXPECT_NE(shutdown, std::string::npos) << err;
        EXPECT_EQ(err.find("tray exiting"), std::string::npos) << err;
        if (host) {
            EXPECT_TRUE(host->registered_items().empty());
        }
    }
}

TEST_F(SniRunMode, WithAHostTheItemIsRegisteredAndCtrlCStopsInOrder) {
    FakeTrayHost host(bus.address());
    auto child = start();
    ASSERT_TRUE(host.wait_until([&] { return host.registered_items().size() == 1; },
                                std::chrono::seconds(10)))
        << child->err();
    EXPECT_EQ(host.registered_items().front(),
              "org.kde.StatusNotifierItem-" + std::to_string(child->pid()) + "-1");
    EXPECT_EQ(child->err().find("tray unavailable"), std::string::npos) << child->err();
    child->signal(SIGINT);
    EXPECT_EQ(child->wait_exit(10.0), std::optional<int>(0));
    child->wait_output_closed(5.0);
    EXPECT_NE(child->err().find("]  tandrel-tray: tray exiting \u2014 stopping server"),
              std::string::npos)
        << child->err();
}

TEST_F(SniRunMode, HeadlessFlagRunsTheHeadlessRunEvenWithAHost) {
    FakeTrayHost host(bus.address());
    auto child = start({"--headless"});
    child->wait_for_err_line("Tandrel - desktop server starting");
    child->wait_for_err_line("PAIRING CODE:");
    child->signal(SIGINT);
    EXPECT_EQ(child->wait_exit(10.0), std::optional<int>(0));
    child->wait_output_closed(5.0);
    EXPECT_NE(child->err().find("Shutdown requested."), std::string::npos) << child->err();
    EXPECT_EQ(child->err().find("tray"), std::string::npos) << child->err();
    EXPECT_TRUE(host.registered_items().empty());
}

}  // namespace
}  // namespace tandrel::testing
