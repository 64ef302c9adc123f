// The real tandrel executable on a real headless sway (ctest -L wlroots): with no X11 and no
// session bus, the server takes sway's own virtual pointer and keyboard. A phone on loopback
// drives the server; `wev` shows what reaches a Wayland client. Without sway or wev every test
// is skipped with one line saying which is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>

#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/sway_session.hpp"
#include "support/temp_dir.hpp"
#include "support/wayland_stack.hpp"
#include "support/wev_events.hpp"

namespace tandrel::testing {
namespace {

constexpr double START_TIMEOUT = 30.0;

json::Value keys(const std::vector<std::string>& names) {
    json::Array array;
    for (const auto& name : names)
        array.push_back(json::Value(name));
    return json::Value(array);
}

// The text of wev's events after `from`, for failure messages.
std::string shown(const std::string& output) {
    return "wev printed:\n" + output;
}

// sway, wev on it, the server and a paired phone.
struct SwayRun {
    std::string skipped;  // why the suite does not run; empty when it does
    std::unique_ptr<SwaySession> sway;
    std::unique_ptr<EventWindow> wev;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<PhoneConnection> phone;
    std::unique_ptr<DatagramChannel> datagrams;

    // `layout`: XKB_DEFAULT_LAYOUT for the server, empty for none.
    void start(const std::string& layout = {}) {
        const auto missing = missing_sway_programs();
        if (!missing.empty()) {
            for (const auto& package : missing)
                skipped += (skipped.empty() ? "" : " ") + package;
            skipped = "wlroots: skipped, not installed: " + skipped +
                      " (scripts/install-deps.sh test installs them)";
            std::cout << skipped << std::endl;
            return;
        }
        sway = std::make_unique<SwaySession>();
        wev = std::make_unique<EventWindow>(sway->env());
        dir = std::make_unique<TempDir>();
        ChildEnv env = sway->env();
        if (!layout.empty()) env.set["XKB_DEFAULT_LAYOUT"] = layout;
        server = std::make_unique<ServerProcess>(dir->file("server_state.json"),
                                                 std::vector<std::string>{"--no-popup"}, env,
                                                 InputMode::real, START_TIMEOUT);
        server->process().wait_for_err_line("Input backend: ", START_TIMEOUT);
        phone = std::make_unique<PhoneConnection>(server->tcp_port());
        if (!phone->pair(json::Value(server->pairing_code())).find("ok")->as_bool())
            throw std::runtime_error("pairing failed");
        datagrams = std::make_unique<DatagramChannel>(server->udp_port());
        point_into_window();
        focus_keyboard();
    }

    // The pointer to the top left corner, then into the middle of wev's window, which fills
    // the 1280x720 output.
    void point_into_window() {
        const std::size_t from = wev->size();
        datagrams->move(phone->session_id(), -4000, -4000);
        datagrams->move(phone->session_id(), 200, 120);  // 600, 360 at gain 3
        wev->wait_for("wl_pointer] enter:", from, 10);
        wev->settled_after(from);
    }

    // sway gives the keyboard focus to wev's window when a keyboard first sends a key: Shift,
    // until wev shows it.
    void focus_keyboard() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::size_t from = wev->size();
            ok_command(command("key", {{"key", json::Value("shift")}}));
            try {
                wev->wait_for("sym: Shift_L", from, 2);
                wev->settled_after(from);
                return;
            } catch (const std::runtime_error&) {
            }
        }
        throw std::runtime_error("no key reached wev:\n" + wev->output());
    }

    void stop() {
        datagrams.reset();
        phone.reset();
        if (server) server->interrupt_and_wait();
        server.reset();
        wev.reset();
        sway.reset();
        dir.reset();
    }

    // Runs `request` and returns wev's events after it, once they settled.
    std::vector<WevEvent> events_after(const std::function<void()>& request, std::string* raw) {
        const std::size_t from = wev->size();
        request();
        *raw = wev->settled_after(from, 0.4);
        return first_object_each(parse_wev(*raw));
    }

    json::Object ok_command(const json::Object& request) {
        json::Object reply = phone->command(request);
        if (!reply.find("ok")->as_bool())
            throw std::runtime_error("command refused: " + text::text_form(json::Value(reply)));
        return reply;
    }
};

SwayRun& shared_run() {
    static SwayRun run;
    return run;
}

class Sway : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { shared_run().start(); }
    static void TearDownTestSuite() { shared_run().stop(); }
    void SetUp() override {
        if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
        ASSERT_TRUE(r.server) << "sway or the server did not start";
    }
    SwayRun& r = shared_run();
};

TEST_F(Sway, VirtualDevicesChosenWithoutX11OrPortal) {
    const std::string log = r.server->process().err();
    EXPECT_NE(log.find("The Wayland compositor offers zwlr_virtual_pointer_manager_v1 and "
                       "zwp_virtual_keyboard_manager_v1: using its virtual pointer and keyboard"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Input backend: Wayland virtual pointer and keyboard"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("RemoteDesktop portal"), std::string::npos) << log;
}

// Pointer datagrams with the totals the acceleration curve and the carry give: the gain
// 1 + 0.06 x speed (at most 3), fractions carried to the next datagram of the session.
TEST_F(Sway, MotionArrivesWithExactTotals) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> deltas;
        double total_x, total_y;
        std::size_t motions;  // motion events: datagrams whose move is not zero
    };
    const Case cases[] = {
        {"gain 1.6", {{10, 0}}, 16, 0, 1},
        {"capped gain", {{100, 100}}, 300, 300, 1},
        {"left and up", {{-40, 0}, {0, -40}}, -120, -120, 2},
        {"fractions carried", {{0.5, 0}, {0.5, 0}, {0.5, 0}, {-3, 0}}, -1, 0, 2},
    };
    for (const Case& c : cases) {
        const auto before = last_pointer_position(parse_wev(r.wev->output()));
        ASSERT_TRUE(before) << shown(r.wev->output());
        std::string raw;
        const auto events = r.events_after(
            [&] {
                for (const auto& [dx, dy] : c.deltas)
                    r.datagrams->move(r.phone->session_id(), dx, dy);
            },
            &raw);
        const auto after = last_pointer_position(events);
        ASSERT_TRUE(after) << c.name << "\n" << shown(raw);
        EXPECT_EQ(after->first - before->first, c.total_x) << c.name << "\n" << shown(raw);
        EXPECT_EQ(after->second - before->second, c.total_y) << c.name << "\n" << shown(raw);
        EXPECT_EQ(events_named(events, "wl_pointer", "motion").size(), c.motions) << c.name << "\n"
                                                                                  << shown(raw);
        // Every motion is its own frame.
        EXPECT_EQ(events_named(events, "wl_pointer", "frame").size(), c.motions) << c.name << "\n"
                                                                                 << shown(raw);
    }
}

// The buttons of wev's events as "<code> <state>", e.g. "272 1" for the left one pressed.
std::vector<std::string> buttons(const std::vector<WevEvent>& events) {
    std::vector<std::string> seen;
    for (const WevEvent& event : events_named(events, "wl_pointer", "button")) {
        const auto code = field_number(event, "button");
        const auto state = field_number(event, "state");
        if (code && state) {
            seen.push_back(std::to_string(static_cast<int>(*code)) + " " +
                           std::to_string(static_cast<int>(*state)));
        }
    }
    return seen;
}

TEST_F(Sway, ClicksArriveAsPressAndRelease) {
    struct Case {
        const char* button;
        int count;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"left", 1, {"272 1", "272 0"}},
        {"right", 2, {"273 1", "273 0", "273 1", "273 0"}},
        {"middle", 1, {"274 1", "274 0"}},
    };
    for (const Case& c : cases) {
        std::string raw;
        const auto events = r.events_after(
            [&] {
                r.ok_command(command("click", {{"button", json::Value(c.button)},
                                               {"count", json::Value(std::int64_t{c.count})}}));
            },
            &raw);
        EXPECT_EQ(buttons(events), c.expected) << c.button << "\n" << shown(raw);
    }
}

TEST_F(Sway, DragHoldsTheButtonWhileMoving) {
    std::string raw;
    const auto events = r.events_after(
        [&] {
            r.ok_command(command("mousedown", {{"button", json::Value("left")}}));
            r.datagrams->move(r.phone->session_id(), 10, 0);
            r.datagrams->move(r.phone->session_id(), 0, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            r.ok_command(command("mouseup", {{"button", json::Value("left")}}));
        },
        &raw);
    std::vector<std::string> order;
    for (const WevEvent& event : events) {
        if (event.interface != "wl_pointer") continue;
        if (event.name == "button") order.push_back(buttons({event}).at(0));
        if (event.name == "motion" && (order.empty() || order.back() != "motion"))
            order.push_back("motion");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"272 1", "motion", "272 0"})) << shown(raw);
}

// Scroll datagrams as wheel steps: the source wheel, one discrete event per axis with its
// steps and one axis event of 15 units a step, in one frame.
TEST_F(Sway, ScrollArrivesAsWheelSteps) {
    struct Case {
        double dx, dy;
        int axis;  // 0 vertical, 1 horizontal
        int steps;
    };
    const Case cases[] = {{0, 2, 0, 2}, {0, -1, 0, -1}, {3, 0, 1, 3}, {-1, 0, 1, -1}};
    for (const Case& c : cases) {
        std::string raw;
        const auto events =
            r.events_after([&] { r.datagrams->scroll(r.phone->session_id(), c.dx, c.dy); }, &raw);
        const std::string label = "S: " + std::to_string(c.dx) + " " + std::to_string(c.dy);
        const auto sources = events_named(events, "wl_pointer", "axis_source");
        ASSERT_EQ(sources.size(), 1u) << label << "\n" << shown(raw);
        EXPECT_NE(sources[0].detail.find("(wheel)"), std::string::npos) << shown(raw);
        // wev 1.0 prints the discrete event under the name "axis_stop": found by its field.
        std::vector<WevEvent> discrete;
        for (const WevEvent& event : events)
            if (event.interface == "wl_pointer" && field_number(event, "discrete"))
                discrete.push_back(event);
        ASSERT_EQ(discrete.size(), 1u) << label << "\n" << shown(raw);
        EXPECT_EQ(field_number(discrete[0], "axis"), c.axis) << label << "\n" << shown(raw);
        EXPECT_EQ(field_number(discrete[0], "discrete"), c.steps) << label << "\n" << shown(raw);
        const auto axis = events_named(events, "wl_pointer", "axis");
        ASSERT_EQ(axis.size(), 1u) << label << "\n" << shown(raw);
        EXPECT_EQ(field_number(axis[0], "value"), 15.0 * c.steps) << label << "\n" << shown(raw);
        EXPECT_EQ(events_named(events, "wl_pointer", "frame").size(), 1u) << label << "\n"
                                                                          << shown(raw);
    }
}

TEST_F(Sway, NamedAndMediaKeysArrive) {
    struct Case {
        const char* type;    // "key" or "media"
        const char* member;  // the key or the action
        const char* sym;
    };
    const Case cases[] = {
        {"key", "enter", "Return"},
        {"key", "tab", "Tab"},
        {"key", "pageup", "Prior"},
        {"key", "f5", "F5"},
        {"key", "A", "A"},
        {"media", "play_pause", "XF86AudioPlay"},
        {"media", "volume_up", "XF86AudioRaiseVolume"},
        {"media", "mute", "XF86AudioMute"},
    };
    for (const Case& c : cases) {
        std::string raw;
        const auto events = r.events_after(
            [&] {
                r.ok_command(command(c.type, {{std::string(c.type) == "key" ? "key" : "action",
                                               json::Value(c.member)}}));
            },
            &raw);
        EXPECT_EQ(pressed_syms(events), std::vector<std::string>{c.sym}) << c.member << "\n"
                                                                         << shown(raw);
    }
}

// The modifier mask wev printed last before the press of `sym`.
std::string mask_before(const std::vector<WevEvent>& events, const std::string& sym) {
    std::string mask = "none";
    for (const WevEvent& event : events) {
        if (event.interface != "wl_keyboard") continue;
        if (event.name == "modifiers") {
            const std::size_t at = event.detail.find("depressed: ");
            mask = event.detail.substr(at + 11, event.detail.find('\n', at) - at - 11);
            while (!mask.empty() && mask.back() == ' ')
                mask.pop_back();
        }
        if (event.name == "key" && event.detail.find("state: 1") != std::string::npos &&
            event.detail.find("sym: " + sym + " ") != std::string::npos) {
            return mask;
        }
    }
    return "no press of " + sym;
}

// Chords: the modifier is down when the key arrives, and up afterwards. "ж" is on no key of
// the layout: its keymap upload comes while Control is held, which stays held.
TEST_F(Sway, ChordsHoldTheirModifiers) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> syms;
        std::string key_sym;
        std::string mask;
    };
    const Case cases[] = {
        {{"ctrl", "c"}, {"Control_L", "c"}, "c", "00000004: Control"},
        {{"cmd", "tab"}, {"Super_L", "Tab"}, "Tab", "00000040: Mod4"},
        {{"ctrl", "shift", "t"}, {"Control_L", "Shift_L", "T"}, "T", "00000005: Shift Control"},
        {{"ctrl", "\xD0\xB6"}, {"Control_L", "Cyrillic_zhe"}, "Cyrillic_zhe", "00000004: Control"},
    };
    for (const Case& c : cases) {
        std::string raw;
        const auto events = r.events_after(
            [&] {
                r.ok_command(command("hotkey", {{"keys", keys(c.keys)}}));
            },
            &raw);
        EXPECT_EQ(pressed_syms(events), c.syms) << shown(raw);
        EXPECT_EQ(mask_before(events, c.key_sym), c.mask) << shown(raw);
        const auto modifiers = events_named(events, "wl_keyboard", "modifiers");
        ASSERT_FALSE(modifiers.empty()) << shown(raw);
        EXPECT_NE(modifiers.back().detail.find("depressed: 00000000"), std::string::npos)
            << shown(raw);
    }
}

// 300 different CJK characters from U+4E00 on, twice: more than the spare keys of one keymap
// (at most 256), so the text needs several keymaps, uploaded between its keys.
struct TypedText {
    std::string text;
    std::vector<std::string> syms;
    std::string utf8;  // as wev prints it: Return gives a carriage return
    // The keymaps uploaded for it: none when every character is in place from earlier texts.
    std::size_t least_keymaps, most_keymaps;
};

TypedText many_characters() {
    TypedText typed;
    for (int round = 0; round < 2; ++round) {
        for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp) {
            char name[16];
            std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(cp));
            typed.syms.push_back(name);
            typed.text += utf8::from_code_points(std::u32string(1, cp));
        }
    }
    typed.utf8 = typed.text;
    typed.least_keymaps = 2;
    typed.most_keymaps = 10;
    return typed;
}

// Texts with characters on the layout, beyond it and beyond the Basic Multilingual Plane,
// typed one after another: each later one needs a new keymap, and the characters of earlier
// ones stay right.
TEST_F(Sway, MixedTextsArriveExactly) {
    using Case = TypedText;
    const Case cases[] = {
        {"Grüße — 你好 😀\tx\ny",
         {"G", "r", "udiaeresis", "ssharp", "e", "space", "emdash", "space", "U4F60", "U597D",
          "space", "U0001F600", "Tab", "x", "Return", "y"},
         "Grüße — 你好 😀\tx\ry",
         1,
         1},
        {"€ñΩж", {"EuroSign", "ntilde", "Greek_OMEGA", "Cyrillic_zhe"}, "€ñΩж", 1, 1},
        {"Grüße — 你好 😀",
         {"G", "r", "udiaeresis", "ssharp", "e", "space", "emdash", "space", "U4F60", "U597D",
          "space", "U0001F600"},
         "Grüße — 你好 😀",
         0,
         0},
        many_characters(),
    };
    for (const Case& c : cases) {
        std::string raw;
        const auto events = r.events_after(
            [&] {
                const json::Object reply =
                    r.ok_command(command("type", {{"text", json::Value(c.text)}}));
                EXPECT_EQ(reply.find("typed")->as_int64(),
                          static_cast<std::int64_t>(c.syms.size()));
            },
            &raw);
        EXPECT_EQ(pressed_syms(events), c.syms) << shown(raw.substr(0, 4000));
        EXPECT_EQ(pressed_text(events), c.utf8) << shown(raw.substr(0, 4000));
        const std::size_t keymaps = events_named(events, "wl_keyboard", "keymap").size();
        EXPECT_GE(keymaps, c.least_keymaps) << c.syms.size() << " characters";
        EXPECT_LE(keymaps, c.most_keymaps) << c.syms.size() << " characters";
    }
}

// A button held by a phone whose connection then closes is let go.
TEST_F(Sway, HeldButtonReleasedWhenThePhoneDisconnects) {
    auto second = std::make_unique<PhoneConnection>(r.server->tcp_port());
    ASSERT_TRUE(second->auth(r.phone->token()).find("ok")->as_bool());
    std::string raw;
    auto events = r.events_after(
        [&] {
            ASSERT_TRUE(second->command(command("mousedown", {{"button", json::Value("right")}}))
                            .find("ok")
                            ->as_bool());
        },
        &raw);
    ASSERT_EQ(buttons(events), std::vector<std::string>{"273 1"}) << shown(raw);
    events = r.events_after([&] { second.reset(); }, &raw);
    EXPECT_EQ(buttons(events), std::vector<std::string>{"273 0"}) << shown(raw);
}

// A chord that fails half-way (a control character is on no key) leaves its modifier held for
// the connection; the connection's end lets it go.
TEST_F(Sway, HeldModifierReleasedWhenThePhoneDisconnects) {
    auto second = std::make_unique<PhoneConnection>(r.server->tcp_port());
    ASSERT_TRUE(second->auth(r.phone->token()).find("ok")->as_bool());
    std::string raw;
    auto events = r.events_after(
        [&] {
            const json::Object reply =
                second->command(command("hotkey", {{"keys", keys({"ctrl", "\x07"})}}));
            EXPECT_FALSE(reply.find("ok")->as_bool());
        },
        &raw);
    const auto keys_seen = [](const std::vector<WevEvent>& seen) {
        std::vector<std::string> strokes;
        for (const WevKey& key : wev_keys(seen))
            strokes.push_back(key.sym + (key.pressed ? " down" : " up"));
        return strokes;
    };
    ASSERT_EQ(keys_seen(events), std::vector<std::string>{"Control_L down"}) << shown(raw);
    events = r.events_after([&] { second.reset(); }, &raw);
    EXPECT_EQ(keys_seen(events), std::vector<std::string>{"Control_L up"}) << shown(raw);
    const auto modifiers = events_named(events, "wl_keyboard", "modifiers");
    ASSERT_FALSE(modifiers.empty()) << shown(raw);
    EXPECT_NE(modifiers.back().detail.find("depressed: 00000000"), std::string::npos) << shown(raw);
}

// The key codes wev printed for the presses of `text`'s characters, as "<sym> <key code>".
std::vector<std::string> pressed_key_codes(SwayRun& run, PhoneConnection& phone,
                                           const std::string& text) {
    std::string raw;
    const auto events = run.events_after(
        [&] {
            ASSERT_TRUE(phone.command(command("type", {{"text", json::Value(text)}}))
                            .find("ok")
                            ->as_bool());
        },
        &raw);
    std::vector<std::string> codes;
    for (const WevKey& key : wev_keys(events))
        if (key.pressed) codes.push_back(key.sym + " " + std::to_string(key.key));
    return codes;
}

// The keymap starts as the session's layout: with no keyboard on the seat, the XKB defaults
// (here German, where Z and Y trade places with the US keys); a second server then finds the
// compositor's keymap on the seat and follows it.
TEST(SwayLayout, KeymapFollowsTheSessionLayout) {
    SwayRun run;
    run.start("de");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    run.server->process().wait_for_err_line("Keyboard layout: German (XKB defaults)", 1);
    // German keys: Z is the key of evdev code 21 (XKB 29), Y that of 44 (XKB 52).
    const std::vector<std::string> german{"z 29", "y 52", "odiaeresis 47"};
    EXPECT_EQ(pressed_key_codes(run, *run.phone, "zyö"), german);

    TempDir second_dir;
    ServerProcess second(second_dir.file("server_state.json"), {"--no-popup"}, run.sway->env(),
                         InputMode::real, START_TIMEOUT);
    second.process().wait_for_err_line("Keyboard layout: German (the compositor's keymap)",
                                       START_TIMEOUT);
    PhoneConnection phone(second.tcp_port());
    ASSERT_TRUE(phone.pair(json::Value(second.pairing_code())).find("ok")->as_bool());
    EXPECT_EQ(pressed_key_codes(run, phone, "zyö"), german);

    // What a server holds is let go when it stops.
    std::string raw;
    auto events = run.events_after(
        [&] {
            ASSERT_TRUE(phone.command(command("mousedown", {{"button", json::Value("middle")}}))
                            .find("ok")
                            ->as_bool());
        },
        &raw);
    EXPECT_EQ(buttons(events), std::vector<std::string>{"274 1"}) << shown(raw);
    events = run.events_after([&] { EXPECT_EQ(second.interrupt_and_wait(), 0); }, &raw);
    EXPECT_EQ(buttons(events), std::vector<std::string>{"274 0"}) << shown(raw);
    run.stop();
}

// sway killed mid-session: the next command gets an error reply, the log says why, and the
// server goes on answering.
TEST(SwayGone, CompositorKilledMidSession) {
    SwayRun run;
    run.start();
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    run.sway->kill();
    const json::Object reply = run.phone->command(command("key", {{"key", json::Value("enter")}}));
    EXPECT_FALSE(reply.find("ok")->as_bool());
    const json::Value* error = reply.find("error");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->as_string().find("the Wayland compositor closed the connection"),
              std::string::npos)
        << error->as_string();
    run.server->process().wait_for_err_line("[ERROR]  tandrel: Wayland compositor connection lost",
                                            5);
    run.datagrams->move(run.phone->session_id(), 5, 0);
    run.server->process().wait_for_err_line("Mouse move error from", 5);
    EXPECT_TRUE(run.phone->ping().find("ok")->as_bool());
    EXPECT_EQ(run.server->interrupt_and_wait(), 0);
    run.server.reset();
    run.stop();
}

}  // namespace
}  // namespace tandrel::testing
