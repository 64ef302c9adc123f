// The XTest backend against a real X server: each test starts a private Xvfb, a test window
// that holds the focus and records what arrives, and the backend on that display.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utf8.hpp"
#include "input/backend.hpp"
#include "input/real_backend.hpp"
#include "input/x11/connection.hpp"
#include "input/x11/spare_key_mapping.hpp"
#include "input/x11/x11_backend.hpp"
#include "support/x_event_recorder.hpp"
#include "support/xvfb.hpp"

namespace tandrel::input {
namespace {

using test::XEventRecorder;
using Event = XEventRecorder::Event;

std::chrono::milliseconds x11_read_hold() {
    return x11::SpareKeyMapping::CLIENT_READ_HOLD;
}

class X11BackendTest : public ::testing::Test {
  protected:
    // A fresh X server with `layout`, the test window, and the backend.
    // `display` empty: the lowest free display number.
    void start(const std::string& layout = "us", const std::string& display = {}) {
        backend_.reset();
        recorder_.reset();
        xvfb_ = std::make_unique<test::Xvfb>(1280, 1024, display);
        xvfb_->set_layout(layout);
        recorder_ = std::make_unique<XEventRecorder>(xvfb_->display());
        backend_ = x11::make_x11_backend(xvfb_->display());
        // The first key from XTest switches the core keyboard over to the XTest device, which
        // clients see as a keymap change: get it over with before counting changes.
        keyboard().press(Key::named(NamedKey::shift));
        keyboard().release(Key::named(NamedKey::shift));
        recorder().wait_for_events(2);
        recorder().clear();
        changes_at_start_ = recorder().mapping_changes();
        mapping_at_start_ = recorder().keyboard_mapping();
    }

    // The events once `count` have arrived and every later one the server had already
    // generated too, so that an extra event shows.
    std::vector<Event> events_after(std::size_t count) {
        recorder().wait_for_events(count);
        recorder().sync();
        return recorder().wait_for_events(0);
    }

    // Keymap changes announced since start().
    int mapping_changes() { return recorder().mapping_changes() - changes_at_start_; }

    Mouse& mouse() { return *backend_->mouse; }
    Keyboard& keyboard() { return *backend_->keyboard; }
    XEventRecorder& recorder() { return *recorder_; }

    // The server's keymap once it equals `expected` (or after 5 seconds): the spare keycodes
    // typing used are emptied a moment after type() returns.
    std::vector<unsigned long> wait_for_mapping(const std::vector<unsigned long>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto mapping = recorder().keyboard_mapping();
        while (mapping != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mapping = recorder().keyboard_mapping();
        }
        recorder().sync();
        return mapping;
    }

    // Types `text` and expects exactly it back, no key down, and the layout's keys as they were
    // (the spare keycodes keep what typing put there until they are needed or the backend
    // closes; TearDown checks that closing empties them).
    void expect_typed(const std::string& text) {
        const auto mapping_before = recorder().keyboard_mapping();
        recorder().clear();
        keyboard().type(text);
        EXPECT_EQ(recorder().wait_for_text(text), text);
        recorder().sync();
        EXPECT_TRUE(recorder().keys_down().empty());
        const auto mapping_after = recorder().keyboard_mapping();
        ASSERT_EQ(mapping_after.size(), mapping_before.size());
        for (std::size_t i = 0; i < mapping_before.size(); ++i) {
            if (mapping_before[i] != NoSymbol) {
                EXPECT_EQ(mapping_after[i], mapping_before[i]) << i;
            }
        }
    }

    // Closing the backend empties the spare keycodes: the keymap is as it was at the start.
    void TearDown() override {
        if (!backend_ || !recorder_ || mapping_at_start_.empty()) return;
        backend_.reset();
        EXPECT_EQ(wait_for_mapping(mapping_at_start_), mapping_at_start_) << "keymap not restored";
    }

    std::unique_ptr<test::Xvfb> xvfb_;
    std::unique_ptr<XEventRecorder> recorder_;
    std::unique_ptr<Backend> backend_;
    int changes_at_start_ = 0;
    std::vector<unsigned long> mapping_at_start_;
};

// The key presses among `events`.
std::vector<Event> presses(const std::vector<Event>& events) {
    std::vector<Event> out;
    for (const Event& event : events) {
        if (event.type == KeyPress) out.push_back(event);
    }
    return out;
}

std::optional<Event> press_of(const std::vector<Event>& events, unsigned long keysym) {
    for (const Event& event : presses(events)) {
        if (event.keysym == keysym) return event;
    }
    return std::nullopt;
}

void expect_button_taps(const std::vector<Event>& events, const std::vector<unsigned>& buttons) {
    ASSERT_EQ(events.size(), 2 * buttons.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(events[2 * i].type, ButtonPress) << i;
        EXPECT_EQ(events[2 * i].detail, buttons[i]) << i;
        EXPECT_EQ(events[2 * i + 1].type, ButtonRelease) << i;
        EXPECT_EQ(events[2 * i + 1].detail, buttons[i]) << i;
    }
}

TEST_F(X11BackendTest, MovesAreRelativeUnacceleratedAndStopAtTheScreenEdge) {
    start();
    recorder().warp_pointer(600, 500);
    struct Case {
        int dx, dy;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {1, 0, {601, 500}},     {0, 1, {601, 501}},   {-7, 3, {594, 504}},    {40, -25, {634, 479}},
        {250, 120, {884, 599}}, {-5000, 0, {0, 599}}, {3, 100000, {3, 1023}},
    };
    for (const Case& c : cases) {
        mouse().move(c.dx, c.dy);
        EXPECT_EQ(recorder().wait_for_pointer(c.expected), c.expected) << c.dx << "," << c.dy;
    }
}

TEST_F(X11BackendTest, ClicksArriveAsQuickPressReleasePairsOfTheButton) {
    start();
    struct Case {
        const char* button;
        unsigned number;
        int count;
    };
    const Case cases[] = {{"left", 1, 1}, {"middle", 2, 2}, {"right", 3, 3}, {"left", 1, 5}};
    for (const Case& c : cases) {
        recorder().clear();
        mouse().click(Button{c.button}, c.count);
        SCOPED_TRACE(c.button);
        expect_button_taps(events_after(2 * static_cast<std::size_t>(c.count)),
                           std::vector<unsigned>(static_cast<std::size_t>(c.count), c.number));
    }
}

TEST_F(X11BackendTest, PressHoldsTheButtonUntilRelease) {
    start();
    struct Case {
        const char* button;
        unsigned number;
        unsigned mask;
    };
    const Case cases[] = {
        {"left", 1, Button1Mask}, {"middle", 2, Button2Mask}, {"right", 3, Button3Mask}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        recorder().clear();
        mouse().press(Button{c.button});
        auto events = events_after(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, ButtonPress);
        EXPECT_EQ(events[0].detail, c.number);
        EXPECT_NE(recorder().pointer_state() & c.mask, 0u);

        mouse().release(Button{c.button});
        events = events_after(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].type, ButtonRelease);
        EXPECT_EQ(events[1].detail, c.number);
        EXPECT_EQ(recorder().pointer_state() & c.mask, 0u);
    }
}

TEST_F(X11BackendTest, ScrollStepsAreWheelButtonsInTheDocumentedDirection) {
    start();
    struct Case {
        int dx, dy;
        std::vector<unsigned> buttons;
    };
    const Case cases[] = {
        {0, 1, {5}},         // down
        {0, -3, {4, 4, 4}},  // up
        {2, 0, {7, 7}},      // right
        {-1, 0, {6}},        // left
        {-1, 2, {5, 5, 6}},  // vertical steps first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        recorder().clear();
        mouse().scroll(c.dx, c.dy);
        expect_button_taps(events_after(2 * c.buttons.size()), c.buttons);
    }
}

TEST_F(X11BackendTest, NamedKeysArriveAsTheirKeysyms) {
    start();
    struct Case {
        NamedKey key;
        unsigned long keysym;
    };
    // The keysym values of X11's keysymdef.h and XF86keysym.h, written out as numbers so that
    // the table does not repeat the backend's own.
    const Case cases[] = {
        {NamedKey::cmd, 0xffeb},                    // XK_Super_L
        {NamedKey::ctrl, 0xffe3},                   // XK_Control_L
        {NamedKey::alt, 0xffe9},                    // XK_Alt_L
        {NamedKey::shift, 0xffe1},                  // XK_Shift_L
        {NamedKey::enter, 0xff0d},                  // XK_Return
        {NamedKey::esc, 0xff1b},                    // XK_Escape
        {NamedKey::tab, 0xff09},                    // XK_Tab
        {NamedKey::space, 0x0020},                  // XK_space
        {NamedKey::backspace, 0xff08},              // XK_BackSpace
        {NamedKey::delete_key, 0xffff},             // XK_Delete
        {NamedKey::up, 0xff52},                     // XK_Up
        {NamedKey::down, 0xff54},                   // XK_Down
        {NamedKey::left, 0xff51},                   // XK_Left
        {NamedKey::right, 0xff53},                  // XK_Right
        {NamedKey::home, 0xff50},                   // XK_Home
        {NamedKey::end, 0xff57},                    // XK_End
        {NamedKey::page_up, 0xff55},                // XK_Prior
        {NamedKey::page_down, 0xff56},              // XK_Next
        {NamedKey::f1, 0xffbe},                     // XK_F1
        {NamedKey::f2, 0xffbf},                     // XK_F2
        {NamedKey::f3, 0xffc0},                     // XK_F3
        {NamedKey::f4, 0xffc1},                     // XK_F4
        {NamedKey::f5, 0xffc2},                     // XK_F5
        {NamedKey::f6, 0xffc3},                     // XK_F6
        {NamedKey::f7, 0xffc4},                     // XK_F7
        {NamedKey::f8, 0xffc5},                     // XK_F8
        {NamedKey::f9, 0xffc6},                     // XK_F9
        {NamedKey::f10, 0xffc7},                    // XK_F10
        {NamedKey::f11, 0xffc8},                    // XK_F11
        {NamedKey::f12, 0xffc9},                    // XK_F12
        {NamedKey::media_play_pause, 0x1008ff14},   // XF86XK_AudioPlay
        {NamedKey::media_next, 0x1008ff17},         // XF86XK_AudioNext
        {NamedKey::media_previous, 0x1008ff16},     // XF86XK_AudioPrev
        {NamedKey::media_volume_up, 0x1008ff13},    // XF86XK_AudioRaiseVolume
        {NamedKey::media_volume_down, 0x1008ff11},  // XF86XK_AudioLowerVolume
        {NamedKey::media_volume_mute, 0x1008ff12},  // XF86XK_AudioMute
    };
    ASSERT_EQ(std::size(cases), NAMED_KEY_COUNT);
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.key));
        recorder().clear();
        keyboard().press(Key::named(c.key));
        keyboard().release(Key::named(c.key));
        const auto events = events_after(2);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, KeyPress);
        EXPECT_EQ(events[0].keysym, c.keysym);
        EXPECT_EQ(events[1].type, KeyRelease);
        EXPECT_EQ(events[1].detail, events[0].detail);
    }
    EXPECT_EQ(mapping_changes(), 0);
    EXPECT_TRUE(recorder().keys_down().empty());
}

TEST_F(X11BackendTest, CtrlZUsesTheKeyProducingZOnEachLayout) {
    for (const char* layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        start(layout);
        keyboard().press(Key::named(NamedKey::ctrl));
        keyboard().press(Key::of_character("z"));
        keyboard().release(Key::of_character("z"));
        keyboard().release(Key::named(NamedKey::ctrl));
        const auto events = events_after(4);
        const auto z = press_of(events, XK_z);
        ASSERT_TRUE(z.has_value());
        EXPECT_NE(z->state & ControlMask, 0u);
        EXPECT_EQ(z->detail, recorder().keycode_of(XK_z));
        EXPECT_EQ(mapping_changes(), 0);
        EXPECT_TRUE(recorder().keys_down().empty());
    }
}

TEST_F(X11BackendTest, CharacterKeysPressTheModifiersTheirLevelNeeds) {
    struct Case {
        const char* layout;
        const char* character;
        unsigned long keysym;
        unsigned long modifier_keysym;
        unsigned modifier_mask;
    };
    const Case cases[] = {
        {"us", "A", XK_A, XK_Shift_L, ShiftMask},
        {"de", "@", XK_at, XK_ISO_Level3_Shift, Mod5Mask},  // AltGr + q
        {"fr", "1", XK_1, XK_Shift_L, ShiftMask},           // shifted on AZERTY
        {"ru", "\u0416", XK_Cyrillic_ZHE, XK_Shift_L, ShiftMask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character);
        start(c.layout);
        keyboard().press(Key::of_character(c.character));
        keyboard().release(Key::of_character(c.character));
        const auto events = events_after(4);
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].type, KeyPress);
        EXPECT_EQ(events[0].keysym, c.modifier_keysym);
        EXPECT_EQ(events[1].type, KeyPress);
        EXPECT_EQ(events[1].keysym, c.keysym);
        EXPECT_EQ(events[1].text, c.character);
        EXPECT_NE(events[1].state & c.modifier_mask, 0u);
        EXPECT_EQ(events[2].type, KeyRelease);
        EXPECT_EQ(events[2].detail, events[1].detail);
        EXPECT_EQ(events[3].type, KeyRelease);
        EXPECT_EQ(events[3].detail, events[0].detail);
        EXPECT_EQ(mapping_changes(), 0);
    }
}

TEST_F(X11BackendTest, CharacterKeyMissingFromTheLayoutIsHeldOnASpareKeycode) {
    start("us");
    const auto mapping_before = recorder().keyboard_mapping();
    keyboard().press(Key::of_character("\u0436"));
    auto events = events_after(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "\u0436");
    EXPECT_FALSE(recorder().keys_down().empty());

    keyboard().release(Key::of_character("\u0436"));
    events = events_after(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, KeyRelease);
    EXPECT_EQ(events[1].detail, events[0].detail);
    EXPECT_TRUE(recorder().keys_down().empty());
    EXPECT_EQ(recorder().keyboard_mapping(), mapping_before);
}

TEST_F(X11BackendTest, CharacterKeyJustTypedIsHeldOnAKeycodeThatStaysWhileHeld) {
    start("us");
    const auto mapping_before = recorder().keyboard_mapping();
    keyboard().type("\u65e5");
    // The text's keycode is emptied a moment after typing; the held key must not be on it.
    keyboard().press(Key::of_character("\u65e5"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    keyboard().release(Key::of_character("\u65e5"));
    const auto events = events_after(4);
    ASSERT_EQ(events.size(), 4u);
    for (const Event& event : events)
        EXPECT_EQ(event.keysym, 0x10065e5u) << event.type;
    EXPECT_EQ(events[3].type, KeyRelease);
    EXPECT_EQ(events[3].detail, events[2].detail);
    EXPECT_TRUE(recorder().keys_down().empty());
    EXPECT_EQ(wait_for_mapping(mapping_before), mapping_before);
}

TEST_F(X11BackendTest, CharactersOnTheLayoutAreTypedWithoutAKeymapChange) {
    struct Case {
        const char* layout;
        const char* text;
    };
    const Case cases[] = {
        {"us", "Hello, World! 123 @#~ {[()]}"},
        {"de", "Stra\u00dfe \u00e4\u00f6\u00fc \u00c4 @\u20ac yz YZ"},
        {"fr", "\u00e9t\u00e9 \u00e0 \u00e7a AZERTY 123"},
        {"ru", "\u0436\u0416 \u043f\u0440\u0438\u0432\u0435\u0442 \u0401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        start(c.layout);
        expect_typed(c.text);
        EXPECT_EQ(mapping_changes(), 0);
    }
}

TEST_F(X11BackendTest, AnyTextIsTypedOnEveryLayout) {
    const std::string text =
        "Hello \u00e9\u00c9 \u00df \u0436\u0416 \U0001F600 ABC xyz @\u20ac \u65e5\u672c\tend";
    for (const char* layout : {"us", "de", "fr", "ru"}) {
        SCOPED_TRACE(layout);
        start(layout);
        expect_typed(text);
        expect_typed(text);  // the layout is intact after the first text's keymap changes
    }
}

TEST_F(X11BackendTest, MissingCharactersOfOneTextShareOneKeymapChange) {
    start("us");
    expect_typed("\u00e9");
    const int for_one_character = mapping_changes();
    EXPECT_GE(for_one_character, 1);  // installed, and left there for later texts

    // Six characters the layout lacks, each used three times, cost no more changes.
    expect_typed(
        "\u00e9a\u00e0b\u00dfc\u20acd\u0436e\u00f1f \u00e9\u00e0\u00df"
        "\u20ac\u0436\u00f1 \u00f1\u0436\u20ac\u00df\u00e0\u00e9");
    EXPECT_EQ(mapping_changes() - for_one_character, for_one_character);
}

TEST_F(X11BackendTest, UpToTwoMissingCharactersPerSpareKeycodeShareOneKeymapChange) {
    start("us");
    expect_typed("\u00e9");
    const int for_one_character = mapping_changes();
    // Thirty-six CJK ideographs: more than the spare keycodes of a US layout under Xvfb, not
    // more than two per spare keycode (the second reached with Shift).
    std::u32string text;
    for (char32_t cp = 0x4e00; cp < 0x4e00 + 36; ++cp)
        text += cp;
    expect_typed(utf8::from_code_points(text));
    EXPECT_EQ(mapping_changes() - for_one_character, for_one_character);
}

TEST_F(X11BackendTest, TextsTypedInQuickSuccessionArriveExactly) {
    start("us");
    const auto mapping_before = recorder().keyboard_mapping();
    // The second text usually comes while the first one's characters are still installed and
    // takes them from there; the third needs them on other places, and more.
    const std::string first = "\u65e5\u672c\u00e9", second = "\u00e9\u65e5 \u672c\u00f1";
    std::u32string third;
    for (char32_t cp = 0x3b1; cp < 0x3b1 + 24; ++cp)
        third += cp;  // Greek small letters
    third += U"\u00f1\u00e9\u65e5";
    const std::string all = first + second + utf8::from_code_points(third);
    keyboard().type(first);
    keyboard().type(second);
    keyboard().type(utf8::from_code_points(third));
    EXPECT_EQ(recorder().wait_for_text(all), all);
    backend_.reset();  // closing empties the spare keycodes
    EXPECT_EQ(wait_for_mapping(mapping_before), mapping_before);
}

TEST_F(X11BackendTest, ABackendClosedRightAfterTypingLeavesTheKeymapAsItWas) {
    start("us");
    const auto mapping_before = recorder().keyboard_mapping();
    const std::string text = "\u65e5\u672c\u00e9";
    keyboard().type(text);
    // Closed before the spare keycodes would be emptied on their own (the server stopping
    // right after a phone typed): the closing empties them, once clients have read them.
    backend_.reset();
    EXPECT_EQ(recorder().wait_for_text(text), text);
    EXPECT_EQ(wait_for_mapping(mapping_before), mapping_before) << "keymap not restored";
}

TEST_F(X11BackendTest, MoreMissingCharactersThanSpareKeycodesAreTypedInBatches) {
    start("us");
    std::u32string text;
    for (char32_t cp = 0x3b1; cp < 0x3b1 + 24; ++cp)
        text += cp;  // Greek small letters
    for (char32_t cp = 0x4e00; cp < 0x4e00 + 30; ++cp)
        text += cp;  // CJK ideographs
    text += text;
    expect_typed(utf8::from_code_points(text));
}

TEST_F(X11BackendTest, AClientThatReadsItsEventsLateStillGetsTheExactText) {
    start("us");
    // The window's client reads nothing while the text is typed, and for several times the
    // hold after the last press; then it reads everything, refreshing its keymap as it goes.
    const std::string first = "caf\u00e9 \U0001F600 \u0436\u65e5 end";
    const std::string second = "\u65e5\u00e9 again \u00f1";
    recorder().clear();
    recorder().pause_reading();
    keyboard().type(first);
    std::this_thread::sleep_for(x11_read_hold() * 3);
    keyboard().type(second);
    std::this_thread::sleep_for(x11_read_hold() * 3);
    recorder().resume_reading();
    EXPECT_EQ(recorder().wait_for_text(first + second), first + second);
}

TEST_F(X11BackendTest, TypesTextsOfTheLongestAllowedLength) {
    start("us");
    const std::u32string pattern = U"aZ9 \u00e9\U0001F600\u0436";
    std::u32string text;
    for (std::size_t i = 0; i < 4096; ++i)
        text += pattern[i % pattern.size()];
    expect_typed(utf8::from_code_points(text));
}

TEST_F(X11BackendTest, MovesAndTypingFromSeveralThreadsDoNotDisturbEachOther) {
    start("us");
    recorder().warp_pointer(100, 500);
    const std::string text = "concurrent \u00e9 text \U0001F600 and more";
    std::thread pointer([&] {
        for (int i = 0; i < 2000; ++i)
            mouse().move(i % 2 == 0 ? 3 : -2, i % 2 == 0 ? -1 : 1);
    });
    std::thread clicks([&] {
        for (int i = 0; i < 20; ++i)
            mouse().click(Button{"middle"}, 1);
    });
    keyboard().type(text);
    pointer.join();
    clicks.join();
    EXPECT_EQ(recorder().wait_for_text(text), text);
    EXPECT_EQ(recorder().wait_for_pointer({1100, 500}), std::make_pair(1100, 500));
}

TEST_F(X11BackendTest, RejectsUnknownNamesAndBadArguments) {
    start();
    EXPECT_THROW(keyboard().press(Key::of_character("ab")), std::invalid_argument);
    EXPECT_THROW(keyboard().press(Key::of_character("")), std::invalid_argument);
    EXPECT_THROW(keyboard().press(Key::of_character("\x01")), std::invalid_argument);
    EXPECT_THROW(keyboard().type("caf\xc3"), std::invalid_argument);
    EXPECT_THROW(mouse().click(Button{"left"}, 0), std::invalid_argument);
    EXPECT_THROW(mouse().click(Button{"left"}, 6), std::invalid_argument);
    EXPECT_THROW(mouse().press(Button{"back"}), std::invalid_argument);
    EXPECT_TRUE(events_after(0).empty());
}

TEST_F(X11BackendTest, NamesItsFacility) {
    start();
    EXPECT_EQ(backend_->facility, "XTest");
}

TEST_F(X11BackendTest, XErrorsFailTheOperationThatCausedThemInsteadOfEndingTheProcess) {
    start();
    const auto connection = x11::Connection::open(xvfb_->display());
    // Keycode 0 is below every server's range: BadValue.
    const auto bad_request = [](Display* display) {
        KeySym sym = XK_a;
        XChangeKeyboardMapping(display, 0, 1, &sym, 1);
    };
    EXPECT_THROW(connection->checked(bad_request), std::runtime_error);
    EXPECT_NO_THROW(connection->checked([](Display* display) { XBell(display, 0); }));

    // An error of an unchecked call is not blamed on the next checked one.
    connection->with_display([&](Display* display) {
        bad_request(display);
        XFlush(display);
    });
    EXPECT_NO_THROW(connection->checked([](Display* display) { XBell(display, 0); }));
}

// The X server going away ends no process: operations fail with a clear error, and the
// backend is back in business once a server answers on the display again.
TEST_F(X11BackendTest, ALostDisplayFailsOperationsUntilItIsBack) {
    // A display number far above those other tests' servers take (the lowest free ones), so
    // that none of them takes it while this one is away.
    for (int number = 640;; ++number) {
        ASSERT_LT(number, 700) << "no free display number from :640 to :699";
        const std::string wanted = ":" + std::to_string(number);
        if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        try {
            start("us", wanted);
            break;
        } catch (const std::runtime_error&) {
        }
    }
    const std::string display = xvfb_->display();
    recorder_.reset();
    xvfb_.reset();

    EXPECT_THROW(mouse().move(1, 1), x11::XDisplayLost);
    EXPECT_THROW(mouse().click(Button{"left"}, 1), x11::XDisplayLost);
    try {
        keyboard().type("a");
        ADD_FAILURE() << "typing without a display must fail";
    } catch (const x11::XDisplayLost& e) {
        EXPECT_EQ(std::string(e.what()), "the X display \"" + display + "\" is not available");
    }

    xvfb_ = std::make_unique<test::Xvfb>(1280, 1024, display);
    recorder_ = std::make_unique<XEventRecorder>(display);
    std::this_thread::sleep_for(std::chrono::duration<double>(x11::Connection::REOPEN_INTERVAL));
    keyboard().type("b");
    EXPECT_EQ(recorder().wait_for_text("b"), "b");
    mouse().move(3, 4);
}

// Sets or unsets DISPLAY for one test.
class ScopedDisplay {
  public:
    explicit ScopedDisplay(const char* value) {
        if (const char* old = std::getenv("DISPLAY")) saved_ = old;
        if (value != nullptr) {
            setenv("DISPLAY", value, 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ~ScopedDisplay() {
        if (saved_) {
            setenv("DISPLAY", saved_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

  private:
    std::optional<std::string> saved_;
};

// A display number no X server listens on.
std::string unused_display() {
    for (int number = 4000;; ++number) {
        struct stat info;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (stat(socket.c_str(), &info) != 0 && stat(lock.c_str(), &info) != 0) {
            return ":" + std::to_string(number);
        }
    }
}

TEST(RealBackendLinux, FailsToStartWithoutAUsableDisplay) {
    EXPECT_EQ(real_facility_name(), "XTest");
    const std::string unused = unused_display();
    struct Case {
        const char* display;
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, "DISPLAY is not set"},
        {"", "DISPLAY is not set"},
        {unused.c_str(), "cannot open X display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display == nullptr ? "(unset)" : c.display);
        ScopedDisplay display(c.display);
        try {
            make_real_backend();
            ADD_FAILURE() << "no exception";
        } catch (const FacilityInitFailed& failed) {
            EXPECT_EQ(failed.facility, "XTest");
            EXPECT_NE(std::string(failed.what()).find(c.reason), std::string::npos)
                << failed.what();
        }
    }
}

TEST(RealBackendLinux, StartsOnTheDisplayNamedByDisplay) {
    test::Xvfb xvfb;
    ScopedDisplay display(xvfb.display().c_str());
    const auto backend = make_real_backend();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->facility, "XTest");
    XEventRecorder recorder(xvfb.display());
    recorder.warp_pointer(10, 10);
    backend->mouse->move(5, 7);
    EXPECT_EQ(recorder.wait_for_pointer({15, 17}), std::make_pair(15, 17));
}

}  // namespace
}  // namespace tandrel::input
