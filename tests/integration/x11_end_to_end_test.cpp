// The real executable injecting real input into a private X server: a phone pairs through the
// control channel, then datagrams and commands must arrive at a test window as X events.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utf8.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/x_clients.hpp"
#include "support/xvfb.hpp"

// X11's headers define macros such as None and Bool: they come last.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include "support/x_event_recorder.hpp"

namespace tandrel::testing {
namespace {

using test::XEventRecorder;

class RealInput : public ::testing::Test {
  protected:
    void SetUp() override {
        display = std::make_unique<test::Xvfb>();
        window = std::make_unique<XEventRecorder>(display->display());
        server = std::make_unique<ServerProcess>(
            dir.file("state.json"), std::vector<std::string>{"--no-popup"},
            ChildEnv{{{"DISPLAY", display->display()}}, {}}, InputMode::real);
        phone = std::make_unique<PhoneConnection>(server->tcp_port());
        ASSERT_TRUE(phone->pair(json::Value(server->pairing_code())).find("ok")->as_bool());
        datagrams = std::make_unique<DatagramChannel>(server->udp_port());
    }

    json::Object command(const std::string& type, const std::string& member = {},
                         json::Value value = nullptr) {
        json::Object request;
        request.set("type", type);
        if (!member.empty()) request.set(member, std::move(value));
        return phone->command(request);
    }

    // The events after `count` arrived, as (type, detail) pairs for buttons.
    std::vector<std::pair<int, unsigned>> buttons(std::size_t count) {
        std::vector<std::pair<int, unsigned>> out;
        for (const auto& event : window->wait_for_events(count)) {
            if (event.type == ButtonPress || event.type == ButtonRelease)
                out.emplace_back(event.type, event.detail);
        }
        return out;
    }

    TempDir dir;
    std::unique_ptr<test::Xvfb> display;
    std::unique_ptr<XEventRecorder> window;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<PhoneConnection> phone;
    std::unique_ptr<DatagramChannel> datagrams;
};

TEST_F(RealInput, PointerDatagramsMoveByTheAcceleratedCarriedAmounts) {
    window->warp_pointer(400, 300);
    ASSERT_EQ(window->wait_for_pointer({400, 300}), std::make_pair(400, 300));
    const std::string& sid = phone->session_id();
    for (int i = 0; i < 3; ++i)
        datagrams->move(sid, 0.5, 0);  // 0.515 each: one pixel on the second
    datagrams->move(sid, 10, 0);       // 16 + 0.545 carried
    datagrams->move(sid, 3, 4);        // 3.9 + 0.545 carried, 5.2
    EXPECT_EQ(window->wait_for_pointer({400 + 1 + 16 + 4, 300 + 5}), std::make_pair(421, 305));
    datagrams->move(sid, -3, 0);  // -3.54 + 0.445 carried: -3
    EXPECT_EQ(window->wait_for_pointer({418, 305}), std::make_pair(418, 305));
}

TEST_F(RealInput, ScrollDatagramsPressTheWheelButtons) {
    const std::string& sid = phone->session_id();
    datagrams->scroll(sid, 0, 2);   // down: button 5, twice
    datagrams->scroll(sid, -1, 0);  // left: button 6
    datagrams->scroll(sid, 0, -1);  // up: button 4
    datagrams->scroll(sid, 1, 0);   // right: button 7
    const auto events = buttons(10);
    const std::vector<std::pair<int, unsigned>> expected = {
        {ButtonPress, 5}, {ButtonRelease, 5}, {ButtonPress, 5}, {ButtonRelease, 5},
        {ButtonPress, 6}, {ButtonRelease, 6}, {ButtonPress, 4}, {ButtonRelease, 4},
        {ButtonPress, 7}, {ButtonRelease, 7}};
    EXPECT_EQ(events, expected);
}

TEST_F(RealInput, SlowScrollIsCarriedUntilItMakesAStep) {
    const std::string& sid = phone->session_id();
    for (int i = 0; i < 4; ++i)
        datagrams->scroll(sid, 0.4, 0);  // a step on the third only
    datagrams->scroll(sid, 0, -1);       // a marker handled after them on the same thread
    const std::vector<std::pair<int, unsigned>> expected = {
        {ButtonPress, 7}, {ButtonRelease, 7}, {ButtonPress, 4}, {ButtonRelease, 4}};
    EXPECT_EQ(buttons(4), expected);
}

TEST_F(RealInput, ClicksAndButtonPressesArriveWithTheirButtonNumbers) {
    EXPECT_TRUE(command("click").find("ok")->as_bool());
    json::Object double_right;
    double_right.set("type", "click");
    double_right.set("button", "right");
    double_right.set("count", 2);
    EXPECT_TRUE(phone->command(double_right).find("ok")->as_bool());
    command("mousedown", "button", "middle");
    command("mouseup", "button", "middle");
    const std::vector<std::pair<int, unsigned>> expected = {
        {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 3}, {ButtonRelease, 3},
        {ButtonPress, 3}, {ButtonRelease, 3}, {ButtonPress, 2}, {ButtonRelease, 2}};
    EXPECT_EQ(buttons(8), expected);
}

TEST_F(RealInput, APhoneThatDropsMidDragLeavesNoButtonHeld) {
    command("mousedown");
    buttons(1);
    EXPECT_NE(window->pointer_state() & Button1Mask, 0u);
    phone.reset();
    server->process().wait_for_err_line("TCP client disconnected");
    const auto events = buttons(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::make_pair(static_cast<int>(ButtonRelease), 1u));
    EXPECT_EQ(window->pointer_state() & Button1Mask, 0u);
}

TEST_F(RealInput, NamedKeysAndChordsArriveAsKeysyms) {
    command("key", "key", "ENTER");
    command("key", "key", "f12");
    command("media", "action", "mute");
    const auto events = window->wait_for_events(6);
    std::vector<unsigned long> pressed;
    for (const auto& event : events) {
        if (event.type == KeyPress) pressed.push_back(event.keysym);
    }
    EXPECT_EQ(pressed, (std::vector<unsigned long>{XK_Return, XK_F12, XF86XK_AudioMute}));
}

TEST_F(RealInput, ChordsUseTheKeyThatProducesTheCharacterOnTheActiveLayout) {
    display->set_layout("de");
    json::Array keys{json::Value("ctrl"), json::Value("z")};
    EXPECT_TRUE(command("hotkey", "keys", keys).find("ok")->as_bool());
    bool saw_ctrl_z = false;
    for (const auto& event : window->wait_for_events(4)) {
        if (event.type == KeyPress && event.keysym == XK_z)
            saw_ctrl_z = (event.state & ControlMask) != 0;
    }
    EXPECT_TRUE(saw_ctrl_z);
}

TEST_F(RealInput, AServerStoppedRightAfterTypingLeavesTheKeymapAsItWas) {
    const std::vector<unsigned long> before = window->keyboard_mapping();
    const std::string text = "\u65e5\u672c\u00e9";
    EXPECT_EQ(command("type", "text", text).find("typed")->as_int64(), 3);
    // Ctrl-C at once, while the characters still sit on their spare keycodes.
    EXPECT_EQ(server->interrupt_and_wait(), 0);
    EXPECT_EQ(window->wait_for_text(text), text);
    EXPECT_EQ(window->keyboard_mapping(), before) << "the typed characters stayed on the keymap";
}

class RealTyping : public RealInput, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealTyping, TypedTextArrivesWhateverTheLayout) {
    display->set_layout(GetParam());
    const std::string text = "Hi \u00e9\u00df\u0436 \U0001F600 OK";
    const json::Object reply = command("type", "text", text);
    EXPECT_EQ(reply.find("typed")->as_int64(), 11);
    EXPECT_EQ(window->wait_for_text(text), text);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealTyping, ::testing::Values("us", "de", "fr", "ru"));

// Text the layout lacks, in the text fields of real toolkits, each of which reads the keymap in
// its own way (GTK through Xlib's XKB, Qt through xkbcommon, xterm through plain Xlib).
class RealTypingInToolkits : public RealInput,
                             public ::testing::WithParamInterface<test::Toolkit> {};

TEST_P(RealTypingInToolkits, TextTheLayoutLacksArrivesExactly) {
    test::TextField field(GetParam(), display->display());
    // 30 Japanese characters (26 different: more than the spare keycodes), then a text in
    // quick succession that partly reuses them, then one that needs more than one batch.
    const std::string japanese =
        "\u4eca\u65e5\u306f\u3068\u3066\u3082\u826f\u3044\u5929\u6c17\u306a\u306e\u3067"
        "\u3001\u8fd1\u304f\u306e\u516c\u5712\u307e\u3067\u6563\u6b69\u306b\u884c\u304d"
        "\u307e\u3057\u305f\u3002";
    const std::string mixed = "Hi \u00e9\u00df\u0436 \U0001F600 \u516c\u5712 OK";
    std::string many;
    for (char32_t cp = 0x3b1; cp < 0x3b1 + 24; ++cp)
        many += utf8::from_code_points(std::u32string(1, cp));  // Greek small letters
    for (char32_t cp = 0x4e00; cp < 0x4e00 + 20; ++cp)
        many += utf8::from_code_points(std::u32string(1, cp));  // CJK ideographs
    EXPECT_EQ(command("type", "text", japanese).find("typed")->as_int64(), 30);
    EXPECT_EQ(field.wait_for_text(japanese), japanese);
    command("type", "text", mixed);
    EXPECT_EQ(field.wait_for_text(japanese + mixed), japanese + mixed);
    command("type", "text", many);
    EXPECT_EQ(field.wait_for_text(japanese + mixed + many), japanese + mixed + many);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, RealTypingInToolkits,
                         ::testing::Values(test::Toolkit::gtk, test::Toolkit::qt,
                                           test::Toolkit::xterm),
                         [](const auto& param_info) {
                             return std::string(toolkit_name(param_info.param));
                         });

// xev reads the keymap only when it meets its first key event. Such a client must see the
// characters of the first batch too, however its first key event falls against the keymap
// change: each new xev here is a client that has not read the keymap yet.
TEST_F(RealInput, TheFirstBatchReachesAClientThatReadsTheKeymapLazily) {
    const std::string marks[] = {"\u00e9\U0001F600", "\u00f1\u00df", "\u00e5\u00f8",
                                 "\u00fe\u00e7",     "\u00e8\u00ec", "\u00f2\u00f9",
                                 "\u00e4\u00f6",     "\u00ff\u00fc"};
    const std::vector<std::vector<std::string>> keysyms = {
        {"A", "eacute", "U0001F600"},      {"A", "ntilde", "ssharp"},
        {"A", "aring", "oslash"},          {"A", "thorn", "ccedilla"},
        {"A", "egrave", "igrave"},         {"A", "ograve", "ugrave"},
        {"A", "adiaeresis", "odiaeresis"}, {"A", "ydiaeresis", "udiaeresis"}};
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        SCOPED_TRACE(i);
        test::Xev xev(display->display());
        command("type", "text", "A" + marks[i]);
        EXPECT_EQ(xev.wait_for_presses(3), keysyms[i]);
        // Let the keymap settle before the next client starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

}  // namespace
}  // namespace tandrel::testing
