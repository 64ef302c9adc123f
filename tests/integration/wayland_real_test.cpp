// The real tandrel executable on real headless Wayland desktops with their real RemoteDesktop
// portals (ctest -L wayland-real): GNOME (mutter, its approval dialog answered over
// accessibility) and KDE Plasma (kwin, no dialog, a German layout). A phone on loopback drives
// the server; `wev` shows what reaches a Wayland client. Each suite starts its desktop once.
// Without the desktop's packages every test is skipped with one line saying which are missing.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/exit_status.hpp"
#include "foundation/text_form.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/wayland_stack.hpp"
#include "support/wev_events.hpp"

namespace tandrel::testing {
namespace {

constexpr double START_TIMEOUT = 60.0;

// One desktop, the server on it, a paired phone and wev, for the whole suite.
struct DesktopRun {
    std::string skipped;  // why the suite does not run; empty when it does
    std::unique_ptr<WaylandStack> stack;
    std::unique_ptr<EventWindow> wev;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<PhoneConnection> phone;
    std::unique_ptr<DatagramChannel> datagrams;

    void start(Desktop desktop, const std::string& kde_layout) {
        const auto missing = missing_stack_programs(desktop);
        if (!missing.empty()) {
            for (const auto& package : missing)
                skipped += (skipped.empty() ? "" : " ") + package;
            skipped = "wayland-real: skipped, not installed: " + skipped +
                      " (scripts/install-deps.sh test installs them)";
            std::cout << skipped << std::endl;
            return;
        }
        stack = std::make_unique<WaylandStack>(desktop, kde_layout);
        wev = std::make_unique<EventWindow>(*stack);
        dir = std::make_unique<TempDir>();
        std::unique_ptr<DialogAnswer> approval;
        if (desktop == Desktop::gnome) approval = std::make_unique<DialogAnswer>(*stack, "approve");
        server = std::make_unique<ServerProcess>(dir->file("server_state.json"),
                                                 std::vector<std::string>{"--no-popup"},
                                                 stack->env(), InputMode::real, START_TIMEOUT);
        server->process().wait_for_err_line("Input backend: RemoteDesktop portal", START_TIMEOUT);
        phone = std::make_unique<PhoneConnection>(server->tcp_port());
        if (!phone->pair(json::Value(server->pairing_code())).find("ok")->as_bool())
            throw std::runtime_error("pairing failed");
        datagrams = std::make_unique<DatagramChannel>(server->udp_port());
        point_into_window();
        wake_keyboard();
    }

    // The pointer to the top left corner, then into wev's window (the desktops place it in
    // the middle of the 1280x800 screen).
    void point_into_window() {
        datagrams->move(phone->session_id(), -2000, -2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t from = wev->size();
        datagrams->move(phone->session_id(), 100, 70);
        datagrams->move(phone->session_id(), 100, 70);
        wev->wait_for("wl_pointer] enter:", from, 10);
    }

    // A session's keyboard joins the seat on first use and its first key can reach no client:
    // Shift until wev sees one.
    void wake_keyboard() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::size_t from = wev->size();
            phone->command(command("key", {{"key", json::Value("shift")}}));
            try {
                wev->wait_for("sym: Shift_L", from, 2);
                return;
            } catch (const std::runtime_error&) {
            }
        }
        throw std::runtime_error("no key reached wev:\n" + wev->output());
    }

    void stop() {
        if (server) server->process().signal(SIGINT);
        datagrams.reset();
        phone.reset();
        server.reset();
        wev.reset();
        stack.reset();
        dir.reset();
    }

    // Moves the pointer a little every 200 ms, as a finger would, until the server logs `text`
    // (at most 20 s): the bus tells of a portal that ended a moment after it ended.
    void move_until_logged(const std::string& text) {
        for (int i = 0; i < 100 && server->process().err().find(text) == std::string::npos; ++i) {
            datagrams->move(phone->session_id(), 1, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        server->process().wait_for_err_line(text, 1);
    }

    // Sends `request` and returns what wev printed after it, once it settled.
    std::string events_after(const std::function<void()>& request) {
        const std::size_t from = wev->size();
        request();
        return wev->settled_after(from);
    }

    json::Object ok_command(const json::Object& request) {
        json::Object reply = phone->command(request);
        if (!reply.find("ok")->as_bool())
            throw std::runtime_error("command refused: " + text::text_form(json::Value(reply)));
        return reply;
    }
};

class RealDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!run().skipped.empty()) GTEST_SKIP() << run().skipped;
        ASSERT_TRUE(run().server) << "the desktop did not start";
    }
    virtual DesktopRun& run() = 0;

    // Cases both desktops share.
    void motion_is_one_to_one() {
        DesktopRun& r = run();
        const auto before = wev_last_position(r.wev->output());
        const std::string events =
            r.events_after([&] { r.datagrams->move(r.phone->session_id(), 10, 0); });
        // 10 units at gain 1 + 0.06 * 10 are exactly 16 pixels.
        const auto after = wev_last_position(events);
        EXPECT_EQ(after.first - before.first, 16) << events;
        EXPECT_EQ(after.second, before.second) << events;
    }

    void click_presses_and_releases_the_left_button() {
        DesktopRun& r = run();
        const std::string events = r.events_after([&] {
            r.ok_command(command("click", {{"button", json::Value("left")}}));
        });
        const std::size_t pressed = events.find("button: 272 (left), state: 1 (pressed)");
        const std::size_t released = events.find("button: 272 (left), state: 0 (released)");
        ASSERT_NE(pressed, std::string::npos) << events;
        ASSERT_NE(released, std::string::npos) << events;
        EXPECT_LT(pressed, released);
    }

    // `letter`: the letter of the ctrl chord.
    void named_key_chord_and_ascii_text_arrive(const std::string& letter) {
        DesktopRun& r = run();
        std::string events = r.events_after([&] {
            r.ok_command(command("key", {{"key", json::Value("enter")}}));
        });
        EXPECT_EQ(wev_pressed_keys(events), std::vector<std::string>{"Return"}) << events;

        events = r.events_after([&] {
            r.ok_command(command(
                "hotkey",
                {{"keys", json::Value(json::Array{json::Value("ctrl"), json::Value(letter)})}}));
        });
        EXPECT_EQ(wev_pressed_keys(events), (std::vector<std::string>{"Control_L", letter}))
            << events;

        const std::string text = "Hi there, 42 + 1 = 43? Ok!";
        events = r.events_after([&] {
            const json::Object reply = r.ok_command(command("type", {{"text", json::Value(text)}}));
            EXPECT_EQ(reply.find("typed")->as_int64(), static_cast<std::int64_t>(text.size()));
        });
        EXPECT_EQ(wev_typed_characters(events), text) << events;
    }
};

// --- GNOME: mutter 43 headless, xdg-desktop-portal-gnome 43, the dialog approved ---

DesktopRun& gnome() {
    static DesktopRun run;
    return run;
}

class GnomePortal : public RealDesktop {
  protected:
    static void SetUpTestSuite() { gnome().start(Desktop::gnome, ""); }
    static void TearDownTestSuite() { gnome().stop(); }
    DesktopRun& run() override { return gnome(); }
};

TEST_F(GnomePortal, MotionArrivesOneToOne) {
    motion_is_one_to_one();
}

TEST_F(GnomePortal, ClickPressesAndReleases) {
    click_presses_and_releases_the_left_button();
}

TEST_F(GnomePortal, ScrollStepsArriveAsWheelSteps) {
    DesktopRun& r = run();
    const std::string events =
        r.events_after([&] { r.datagrams->scroll(r.phone->session_id(), 0, 2); });
    EXPECT_EQ(wev_count_for_one_pointer(events, "axis: 0 (vertical), value: 10.000000"), 2u)
        << events;
    EXPECT_EQ(wev_count_for_one_pointer(events, "axis: 0 (vertical), discrete: 1"), 2u) << events;
    EXPECT_EQ(wev_count_for_one_pointer(events, "axis_source: 0 (wheel)"), 4u) << events;
}

TEST_F(GnomePortal, NamedKeyChordAndAsciiTextArrive) {
    named_key_chord_and_ascii_text_arrive("z");
}

// The layout here is mutter's own default (US): é is on no key and mutter drops it, while the
// phone is told the whole text was typed; the log names the character.
TEST_F(GnomePortal, CharacterTheLayoutLacksIsNamedInTheLog) {
    DesktopRun& r = run();
    const std::string events = r.events_after([&] {
        const json::Object reply = r.ok_command(command("type", {{"text", json::Value("a\xC3\xA9"
                                                                                      "b")}}));
        EXPECT_EQ(reply.find("typed")->as_int64(), 3);
    });
    EXPECT_EQ(wev_typed_characters(events), "ab") << events;
    const std::string line = r.server->process().wait_for_err_line("has no key for", 5);
    EXPECT_NE(line.find("[WARNING]  tandrel: The keyboard layout English (US) has no key for "
                        "'\xC3\xA9'; the desktop drops these characters"),
              std::string::npos)
        << line;
}

// € has the legacy keysym EuroSign, which mutter's default keymap has on a key of its own.
TEST_F(GnomePortal, EuroSignArrives) {
    DesktopRun& r = run();
    const std::string events = r.events_after([&] {
        r.ok_command(command("type", {{"text", json::Value("\xE2\x82\xAC")}}));
    });
    EXPECT_EQ(wev_typed_characters(events), "\xE2\x82\xAC") << events;
}

// The portal restarted: its Closed signal, and the next input reopens the session (a new
// dialog on GNOME's version 1 portal).
TEST_F(GnomePortal, PortalRestartReopensTheSession) {
    DesktopRun& r = run();
    ASSERT_TRUE(r.stack->terminate("xdg-desktop-portal"));
    for (int i = 0; i < 100 && r.stack->running("xdg-desktop-portal"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DialogAnswer approval(*r.stack, "approve");
    const std::size_t from = r.wev->size();
    r.move_until_logged("The desktop closed the remote desktop session; reopening it");
    EXPECT_TRUE(approval.answered()) << approval.output();
    r.datagrams->move(r.phone->session_id(), 10, 0);
    r.wev->wait_for("wl_pointer] motion:", from, 20);
}

// After the approvals: with this accessibility stack a dialog approved after a declined one
// was not found.
TEST_F(GnomePortal, DeclinedDialogFallsBackAndEndsWithTheDeclinedStatus) {
    DesktopRun& r = run();
    TempDir dir;
    DialogAnswer decline(*r.stack, "decline");
    const Finished run = run_to_end(tandrel_executable(),
                                    {"--host", "127.0.0.1", "--udp-port", "0", "--tcp-port", "0",
                                     "--no-popup", "--state-file", dir.file("server_state.json")},
                                    r.stack->env(), START_TIMEOUT);
    EXPECT_TRUE(decline.answered()) << decline.output();
    EXPECT_EQ(run.status, INPUT_DECLINED_STATUS) << run.err;
    EXPECT_NE(run.err.find("RemoteDesktop portal: the user declined remote input (Start); "
                           "falling back to XTest\n"),
              std::string::npos)
        << run.err;
}

// xdg-desktop-portal-gnome ended: no Closed signal and the portal still answers, but its bus
// name goes. The next input tries a new session; the bus starts the GNOME part again, and the
// request either reaches it before it is ready and is ended at once (response 2) or opens a new
// dialog, declined here. Either way input now fails with a logged error instead of vanishing
// without a trace.
TEST_F(GnomePortal, DesktopPortalEndIsNoticedOnTheNextInput) {
    DesktopRun& r = run();
    ASSERT_TRUE(r.stack->terminate("xdg-desktop-portal-gnome"));
    for (int i = 0; i < 100 && r.stack->running("xdg-desktop-portal-gnome"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DialogAnswer decline(*r.stack, "decline");
    r.move_until_logged(
        "The desktop's portal org.freedesktop.impl.portal.desktop.gnome stopped; "
        "reopening the remote desktop session");
    const std::string error =
        r.server->process().wait_for_err_line("could not reopen the remote desktop session: ", 20);
    EXPECT_NE(error.find("[WARNING]  tandrel: Mouse move error from "), std::string::npos) << error;
    const bool ended = error.find(
                           "could not reopen the remote desktop session: the desktop "
                           "ended the request (CreateSession, response 2)") != std::string::npos;
    const bool declined = error.find(
                              "could not reopen the remote desktop session: the user "
                              "declined remote input (Start)") != std::string::npos;
    EXPECT_TRUE(ended || declined) << error;
}

// --- KDE Plasma: kwin_wayland 5.27 virtual, xdg-desktop-portal-kde 5.27, German layout ---

DesktopRun& kde() {
    static DesktopRun run;
    return run;
}

class KdePortal : public RealDesktop {
  protected:
    static void SetUpTestSuite() { kde().start(Desktop::kde, "de"); }
    static void TearDownTestSuite() { kde().stop(); }
    DesktopRun& run() override { return kde(); }
};

TEST_F(KdePortal, MotionArrivesOneToOne) {
    motion_is_one_to_one();
}

TEST_F(KdePortal, ClickPressesAndReleases) {
    click_presses_and_releases_the_left_button();
}

// A step is what kwin reports for one wheel step (15), downward and to the right as sent, not
// the 2.0 in all that the portal makes of discrete steps.
TEST_F(KdePortal, ScrollStepsArriveAsWheelSteps) {
    DesktopRun& r = run();
    std::string events = r.events_after([&] { r.datagrams->scroll(r.phone->session_id(), 0, 2); });
    EXPECT_NE(events.find("axis: 0 (vertical), value: 30.000000"), std::string::npos) << events;
    EXPECT_EQ(events.find("value: 2.000000"), std::string::npos) << events;
    events = r.events_after([&] { r.datagrams->scroll(r.phone->session_id(), -1, 0); });
    EXPECT_NE(events.find("axis: 1 (horizontal), value: -15.000000"), std::string::npos) << events;
}

// ctrl + "c": on the German layout kwin 5.27 was seen to put the keysym z on the key of y (the
// two trade places against US) in some runs and not in others; not yet explained, so the chord
// here uses a letter both layouts have on the same key.
TEST_F(KdePortal, NamedKeyChordAndAsciiTextArrive) {
    named_key_chord_and_ascii_text_arrive("c");
}

// € and ä are on the German layout (€ as the legacy keysym EuroSign); é is not and is named
// in the log.
TEST_F(KdePortal, GermanLayoutCharactersArriveAndOthersAreNamed) {
    DesktopRun& r = run();
    const std::string events = r.events_after([&] {
        r.ok_command(command("type", {{"text", json::Value("\xE2\x82\xAC\xC3\xA4\xC3\xA9")}}));
    });
    EXPECT_EQ(wev_typed_characters(events), "\xE2\x82\xAC\xC3\xA4") << events;
    const std::string line = r.server->process().wait_for_err_line("has no key for", 5);
    EXPECT_NE(line.find("The keyboard layout German has no key for '\xC3\xA9'; the desktop "
                        "drops these characters"),
              std::string::npos)
        << line;
}

TEST_F(KdePortal, PortalRestartReopensTheSession) {
    DesktopRun& r = run();
    ASSERT_TRUE(r.stack->terminate("xdg-desktop-portal"));
    for (int i = 0; i < 100 && r.stack->running("xdg-desktop-portal"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t from = r.wev->size();
    r.move_until_logged("The desktop closed the remote desktop session; reopening it");
    r.datagrams->move(r.phone->session_id(), 10, 0);
    r.wev->wait_for("wl_pointer] motion:", from, 20);
}

}  // namespace
}  // namespace tandrel::testing
