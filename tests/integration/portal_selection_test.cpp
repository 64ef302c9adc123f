// Which backend the real executable picks on a Wayland session, with the fake portal on a
// private session bus standing in for the desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "foundation/exit_status.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tandrel::testing {
namespace {

bool contains(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

class PortalSelection : public ::testing::Test {
  protected:
    ChildEnv session_env(const std::string& session_type) const {
        ChildEnv env;
        env.set["XDG_SESSION_TYPE"] = session_type;
        env.set["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "TANDREL_FAKE_INPUT"};
        return env;
    }
    // The server run to its end with real input, as a user would start it.
    Finished run_real(const ChildEnv& env) const {
        return run_to_end(tandrel_executable(),
                          {"--host", "127.0.0.1", "--udp-port", "0", "--tcp-port", "0",
                           "--no-popup", "--state-file", dir.file("server_state.json")},
                          env);
    }

    PrivateSessionBus bus;
    TempDir dir;
};

TEST_F(PortalSelection, WaylandWithPortalInjectsThroughItAndKeepsTheTokenBesideTheState) {
    FakePortal portal(bus);
    ServerProcess server(dir.file("server_state.json"), {"--no-popup"}, session_env("wayland"),
                         InputMode::real);
    server.process().wait_for_err_line("Input backend: RemoteDesktop portal");
    PhoneConnection phone(server.tcp_port());
    ASSERT_TRUE(phone.pair(json::Value(server.pairing_code())).find("ok")->as_bool());
    DatagramChannel datagrams(server.udp_port());
    datagrams.move(phone.session_id(), 4, 0);
    // The datagram thread and the control channel run side by side: let the move arrive
    // before the chord, so the chord's calls are not interleaved with it.
    for (int i = 0; i < 50 && !contains(portal.calls(), "NotifyPointerMotion"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    json::Object hotkey;
    hotkey.set("type", "hotkey");
    hotkey.set("keys", json::Array{json::Value("ctrl"), json::Value("z")});
    EXPECT_TRUE(phone.command(hotkey).find("ok")->as_bool());
    EXPECT_EQ(server.interrupt_and_wait(), 0);

    const auto calls = portal.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"CreateSession", "SelectDevices persist_mode=2 types=3",
                                        "Start parent_window= prompt"}));
    EXPECT_TRUE(contains(calls, "NotifyPointerMotion ")) << server.process().err();
    const auto chord = std::find(calls.begin(), calls.end(), "NotifyKeyboardKeycode 29 1");
    ASSERT_NE(chord, calls.end());
    EXPECT_EQ(
        std::vector<std::string>(chord, std::min(chord + 4, calls.end())),
        (std::vector<std::string>{"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeysym 0x7a 1",
                                  "NotifyKeyboardKeysym 0x7a 0", "NotifyKeyboardKeycode 29 0"}));
    EXPECT_EQ(read_text(dir.file("portal_restore_token")), "token-1\n");
    EXPECT_EQ(read_text(dir.file("server_state.json")).find("token-"), std::string::npos);
    EXPECT_EQ(server.process().err().find("Wayland session detected."), std::string::npos)
        << "the XTest warning does not apply to the portal";
}

TEST_F(PortalSelection, WaylandWithoutPortalOrDisplayEndsWithTheDisplayError) {
    const Finished run = run_real(session_env("wayland"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("RemoteDesktop portal not available ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("); falling back to XTest\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ERROR: could not initialise OS input injection: DISPLAY is not set\n"),
              std::string::npos)
        << run.err;
}

// The run-at-login unit does not restart after this status (RestartPreventExitStatus), so a
// declined dialog does not come back every few seconds.
TEST_F(PortalSelection, DeclinedPortalWithoutDisplayEndsWithTheDeclinedStatus) {
    FakePortal portal(bus, {"--decline"});
    const Finished run = run_real(session_env("wayland"));
    EXPECT_EQ(run.status, INPUT_DECLINED_STATUS);
    EXPECT_EQ(INPUT_DECLINED_STATUS, 4);
    EXPECT_NE(run.err.find("RemoteDesktop portal: the user declined remote input (Start); "
                           "falling back to XTest\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("ERROR: could not initialise OS input injection: DISPLAY is not set\n"),
              std::string::npos)
        << run.err;
}

TEST_F(PortalSelection, DeclinedPortalFallsBackToXTestWithTheWaylandWarning) {
    FakePortal portal(bus, {"--decline"});
    test::Xvfb display;
    ChildEnv env = session_env("wayland");
    env.set["DISPLAY"] = display.display();
    ServerProcess server(dir.file("server_state.json"), {"--no-popup"}, env, InputMode::real);
    server.process().wait_for_err_line("Input backend: XTest on display " + display.display());
    EXPECT_EQ(server.interrupt_and_wait(), 0);
    const std::string log = server.process().err();
    const std::size_t declined = log.find(
        "RemoteDesktop portal: the user declined remote input (Start); falling back to XTest\n");
    const std::size_t chosen = log.find("Input backend: XTest on display ");
    const std::size_t warned = log.find("  [WARNING]  tandrel: Wayland session detected. XTest's");
    ASSERT_NE(declined, std::string::npos) << log;
    ASSERT_NE(warned, std::string::npos) << log;
    EXPECT_LT(declined, chosen);
    EXPECT_LT(chosen, warned);
    EXPECT_THROW(read_text(dir.file("portal_restore_token")), std::runtime_error);
}

TEST_F(PortalSelection, X11SessionNeverAsksThePortal) {
    FakePortal portal(bus);
    const Finished run = run_real(session_env("x11"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("portal"), std::string::npos) << run.err;
    EXPECT_EQ(portal.calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tandrel::testing
