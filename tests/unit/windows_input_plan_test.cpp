// The Windows backend's events, worked out without Windows: absolute coordinates, wheel and
// click arrays, key tables, typing in UTF-16 and the held-key bookkeeping.
#include "input/windows/input_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/backend.hpp"

namespace tandrel::input::windows_plan {
namespace {

using Events = std::vector<Event>;

Event down(std::uint16_t vk, bool extended = false) {
    return key_event(vk, true, extended);
}
Event up(std::uint16_t vk, bool extended = false) {
    return key_event(vk, false, extended);
}

TEST(WindowsAbsoluteMove, EveryPixelMapsBackToItselfUnderTruncatingAndRoundingReaders) {
    // The system reads a coordinate n back as pixel n * size / 65536 (truncated); some readers
    // round n * (size - 1) / 65535 instead. Both must land on the pixel that was meant.
    for (const int size : {1, 2, 3, 600, 768, 800, 1080, 1280, 1366, 1920, 2160, 3840, 7680}) {
        for (int offset = 0; offset < size; ++offset) {
            const int n = normalise(offset, size);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 65535);
            ASSERT_EQ(static_cast<long long>(n) * size / 65536, offset) << size << " " << offset;
            if (size > 1) {
                ASSERT_EQ(std::lround(n * (size - 1) / 65535.0), offset) << size << " " << offset;
            }
        }
    }
}

TEST(WindowsAbsoluteMove, CoversTheVirtualDesktopWithNegativeOriginAndClamps) {
    const Screen two_monitors{-1920, -200, 3840, 1280};
    const Event left_top = absolute_move(two_monitors, -1920, -200);
    EXPECT_EQ(left_top.flags, MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUAL_DESK);
    EXPECT_EQ(left_top.dx * 3840LL / 65536, 0);
    EXPECT_EQ(left_top.dy * 1280LL / 65536, 0);
    const Event origin = absolute_move(two_monitors, 0, 0);
    EXPECT_EQ(origin.dx * 3840LL / 65536 - 1920, 0);
    EXPECT_EQ(origin.dy * 1280LL / 65536 - 200, 0);
    // Outside the desktop: held at its edges.
    EXPECT_EQ(absolute_move(two_monitors, -5000, -5000), left_top);
    const Event far = absolute_move(two_monitors, 9999, 9999);
    EXPECT_EQ(far.dx * 3840LL / 65536, 3839);
    EXPECT_EQ(far.dy * 1280LL / 65536, 1279);
}

TEST(WindowsWheel, OneWheelDeltaPerStepVerticalFirstWithTheContractsDirections) {
    const Event wheel_down = mouse_event(MOUSE_WHEEL, 0, 0, -WHEEL_STEP);
    const Event wheel_up = mouse_event(MOUSE_WHEEL, 0, 0, WHEEL_STEP);
    const Event right = mouse_event(MOUSE_HWHEEL, 0, 0, WHEEL_STEP);
    const Event left = mouse_event(MOUSE_HWHEEL, 0, 0, -WHEEL_STEP);
    EXPECT_EQ(scroll_events(0, 2), (Events{wheel_down, wheel_down}));  // content down
    EXPECT_EQ(scroll_events(0, -1), (Events{wheel_up}));
    EXPECT_EQ(scroll_events(1, 0), (Events{right}));
    EXPECT_EQ(scroll_events(-2, 1), (Events{wheel_down, left, left}));
    EXPECT_EQ(scroll_events(0, 1'000'000).size(), std::size_t(MAX_SCROLL_STEPS));
    EXPECT_EQ(scroll_events(-2147483647 - 1, 0).size(), std::size_t(MAX_SCROLL_STEPS));
}

TEST(WindowsButtons, ClicksArePressReleasePairsInOneArrayAndSwappedButtonsStayPrimary) {
    const auto left = button_flags("left");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->down, MOUSE_LEFT_DOWN);
    EXPECT_EQ(button_flags("right")->up, MOUSE_RIGHT_UP);
    EXPECT_EQ(button_flags("middle")->down, MOUSE_MIDDLE_DOWN);
    EXPECT_EQ(button_flags("left", /*swapped=*/true)->down, MOUSE_RIGHT_DOWN);
    EXPECT_EQ(button_flags("right", /*swapped=*/true)->up, MOUSE_LEFT_UP);
    EXPECT_FALSE(button_flags("back"));
    EXPECT_EQ(click_events(*left, 2),
              (Events{mouse_event(MOUSE_LEFT_DOWN), mouse_event(MOUSE_LEFT_UP),
                      mouse_event(MOUSE_LEFT_DOWN), mouse_event(MOUSE_LEFT_UP)}));
}

TEST(WindowsKeys, EveryNamedKeyHasACodeAndTheExtendedOnesAreFlagged) {
    for (const NamedKey key : ALL_NAMED_KEYS) {
        EXPECT_NE(virtual_key(key).vk, 0) << name_of(key);
    }
    struct Case {
        NamedKey key;
        std::uint16_t vk;
        bool extended;
    };
    const Case cases[] = {
        {NamedKey::cmd, 0x5B, true},
        {NamedKey::ctrl, 0x11, false},
        {NamedKey::shift, 0x10, false},
        {NamedKey::alt, 0x12, false},
        {NamedKey::enter, 0x0D, false},
        {NamedKey::up, 0x26, true},
        {NamedKey::left, 0x25, true},
        {NamedKey::home, 0x24, true},
        {NamedKey::end, 0x23, true},
        {NamedKey::page_up, 0x21, true},
        {NamedKey::page_down, 0x22, true},
        {NamedKey::delete_key, 0x2E, true},
        {NamedKey::backspace, 0x08, false},
        {NamedKey::f1, 0x70, false},
        {NamedKey::f12, 0x7B, false},
        {NamedKey::media_play_pause, 0xB3, true},
        {NamedKey::media_volume_mute, 0xAD, true},
    };
    for (const Case& c : cases) {
        const VirtualKey key = virtual_key(c.key);
        EXPECT_EQ(key.vk, c.vk) << name_of(c.key);
        EXPECT_EQ(key.extended, c.extended) << name_of(c.key);
    }
}

TEST(WindowsTyping, Utf16UnitsWithSurrogatePairsLineBreaksAsReturnAndControlsSkipped) {
    EXPECT_THROW(typing_events("ok\xc3"), std::invalid_argument);

    const Events events = typing_events("a\r\nb\rc\td\x01\u0085\U0001F600");
    const Events expected = {
        unicode_event(u'a', true),
        unicode_event(u'a', false),
        down(VK_RETURN_KEY),
        up(VK_RETURN_KEY),
        unicode_event(u'b', true),
        unicode_event(u'b', false),
        down(VK_RETURN_KEY),
        up(VK_RETURN_KEY),
        unicode_event(u'c', true),
        unicode_event(u'c', false),
        down(VK_TAB_KEY),
        up(VK_TAB_KEY),
        unicode_event(u'd', true),
        unicode_event(u'd', false),
        // Both halves of the pair go down before either comes up.
        unicode_event(0xD83D, true),
        unicode_event(0xDE00, true),
        unicode_event(0xD83D, false),
        unicode_event(0xDE00, false),
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(events[0].flags, KEY_UNICODE);
    EXPECT_EQ(events[1].flags, KEY_UNICODE | KEY_UP);
    EXPECT_TRUE(typing_events("").empty());
}

TEST(WindowsTyping, BatchesNeverSplitACharacter) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += i % 3 == 0 ? "\U0001F600" : "x";
    const Events events = typing_events(text);
    for (const std::size_t max : {4u, 5u, 7u, 256u}) {
        const auto parts = batches(events, max);
        Events joined;
        for (const Events& part : parts) {
            ASSERT_LE(part.size(), max);
            ASSERT_FALSE(part.empty());
            // A batch ends with a key coming up and leaves no unit down.
            int held = 0;
            for (const Event& event : part)
                held += (event.flags & KEY_UP) ? -1 : 1;
            EXPECT_EQ(held, 0) << max;
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, events) << max;
    }
}

// A layout in which "a" is a plain key, "A" needs Shift, "@" needs AltGr (Ctrl + Alt) and
// nothing produces "ж".
std::optional<LayoutKey> test_layout(char16_t unit) {
    if (unit == u'a') return LayoutKey{0x41, 0};
    if (unit == u'A') return LayoutKey{0x41, 1};
    if (unit == u'@') return LayoutKey{0x51, 6};
    return std::nullopt;
}

TEST(WindowsKeyTracker, CharacterKeysUseTheLayoutWithTheirModifiers) {
    KeyTracker keys;
    EXPECT_EQ(keys.press(Key::of_character("a"), test_layout), (Events{down(0x41)}));
    EXPECT_EQ(keys.release(Key::of_character("a"), test_layout), (Events{up(0x41)}));
    EXPECT_EQ(keys.press(Key::of_character("A"), test_layout), (Events{down(0x10), down(0x41)}));
    EXPECT_EQ(keys.release(Key::of_character("A"), test_layout), (Events{up(0x41), up(0x10)}));
    EXPECT_EQ(keys.press(Key::of_character("@"), test_layout),
              (Events{down(0x11), down(0x12), down(0x51)}));
    EXPECT_EQ(keys.release(Key::of_character("@"), test_layout),
              (Events{up(0x51), up(0x12), up(0x11)}));
    EXPECT_FALSE(keys.holds_anything());
}

TEST(WindowsKeyTracker, CharactersNoKeyProducesGoAsUnicodeInput) {
    KeyTracker keys;
    EXPECT_EQ(keys.press(Key::of_character("\u0436"), test_layout),
              (Events{unicode_event(0x0436, true)}));
    EXPECT_EQ(keys.release(Key::of_character("\u0436"), test_layout),
              (Events{unicode_event(0x0436, false)}));
    EXPECT_EQ(keys.press(Key::of_character("\U0001F600"), test_layout),
              (Events{unicode_event(0xD83D, true), unicode_event(0xDE00, true)}));
    EXPECT_EQ(keys.release(Key::of_character("\U0001F600"), test_layout),
              (Events{unicode_event(0xD83D, false), unicode_event(0xDE00, false)}));
}

// The accent keys of a German layout: "^" and "\u00b4" are dead keys (alone they only arm the
// next letter), "\u00b0" shares the "^" key with Shift, "a" is a plain key.
std::optional<LayoutKey> german_layout(char16_t unit) {
    if (unit == u'^') return LayoutKey{0xDC, 0, true};
    if (unit == u'\u00b0') return LayoutKey{0xDC, 1, true};
    if (unit == u'\u00b4') return LayoutKey{0xDD, 0, true};
    if (unit == u'`') return LayoutKey{0xDD, 1, true};
    if (unit == u'a') return LayoutKey{0x41, 0};
    return std::nullopt;
}

TEST(WindowsKeyTracker, CharactersOnDeadKeysGoAsUnicodeInputSoTheNextOneStaysAlone) {
    const struct {
        const char* character;
        char16_t unit;
    } cases[] = {{"^", u'^'}, {"\u00b0", u'\u00b0'}, {"\u00b4", u'\u00b4'}, {"`", u'`'}};
    for (const auto& c : cases) {
        KeyTracker keys;
        EXPECT_EQ(keys.press(Key::of_character(c.character), german_layout),
                  (Events{unicode_event(c.unit, true)}))
            << c.character;
        EXPECT_EQ(keys.release(Key::of_character(c.character), german_layout),
                  (Events{unicode_event(c.unit, false)}))
            << c.character;
        // The letter after it is the plain key, not combined.
        EXPECT_EQ(keys.press(Key::of_character("a"), german_layout), (Events{down(0x41)}));
        EXPECT_EQ(keys.release(Key::of_character("a"), german_layout), (Events{up(0x41)}));
        EXPECT_FALSE(keys.holds_anything());
    }
}

TEST(WindowsKeyTracker, SharedModifiersGoUpWithTheLastKeyAndRepeatsDoNotStack) {
    KeyTracker keys;
    EXPECT_EQ(keys.press(Key::named(NamedKey::shift), test_layout), (Events{down(0x10)}));
    // "A" needs Shift, which is down already.
    EXPECT_EQ(keys.press(Key::of_character("A"), test_layout), (Events{down(0x41)}));
    EXPECT_EQ(keys.press(Key::of_character("A"), test_layout), (Events{down(0x41)}));  // a repeat
    EXPECT_EQ(keys.release(Key::named(NamedKey::shift), test_layout), Events{});
    EXPECT_EQ(keys.release(Key::of_character("A"), test_layout), (Events{up(0x41), up(0x10)}));
    EXPECT_FALSE(keys.holds_anything());
    EXPECT_EQ(keys.press(Key::named(NamedKey::up), test_layout), (Events{down(0x26, true)}));
    EXPECT_EQ(keys.release(Key::named(NamedKey::up), test_layout), (Events{up(0x26, true)}));
}

TEST(WindowsKeyTracker, ReleasingAnUnpressedKeyLetsGoOfItAloneAndReleaseAllEmptiesTheTracker) {
    KeyTracker keys;
    EXPECT_EQ(keys.release(Key::of_character("A"), test_layout), (Events{up(0x41)}));
    EXPECT_EQ(keys.release(Key::named(NamedKey::end), test_layout), (Events{up(0x23, true)}));
    EXPECT_THROW(keys.press(Key::of_character("ab"), test_layout), std::invalid_argument);

    keys.press(Key::named(NamedKey::ctrl), test_layout);
    keys.press(Key::named(NamedKey::delete_key), test_layout);
    keys.press(Key::of_character("\u0436"), test_layout);
    const Events released = keys.release_all();
    EXPECT_EQ(released, (Events{unicode_event(0x0436, false), up(0x11), up(0x2E, true)}));
    EXPECT_FALSE(keys.holds_anything());
    EXPECT_TRUE(keys.release_all().empty());
}

}  // namespace
}  // namespace tandrel::input::windows_plan

namespace tandrel::input::windows_plan {
namespace {

TEST(WindowsBlockedInput, AWindowRefusesWhenItsLevelIsHigherOrCannotBeRead) {
    constexpr std::uint32_t MEDIUM = 0x2000, HIGH = 0x3000, SYSTEM = 0x4000, LOW = 0x1000;
    const struct {
        std::optional<std::uint32_t> ours, theirs;
        bool refuses;
    } cases[] = {
        {MEDIUM, MEDIUM, false},
        {MEDIUM, LOW, false},
        {MEDIUM, HIGH, true},
        {MEDIUM, SYSTEM, true},
        {HIGH, HIGH, false},
        {HIGH, SYSTEM, true},
        // A process whose token may not be opened: an administrator's or the system's.
        {MEDIUM, std::nullopt, true},
        {HIGH, std::nullopt, true},
        // Without our own level nothing can be compared.
        {std::nullopt, HIGH, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refuses_input(c.ours, c.theirs), c.refuses)
            << (c.ours ? *c.ours : 0) << " " << (c.theirs ? *c.theirs : 0);
    }
}

TEST(WindowsBlockedInput, KeysAskTheForegroundWindowClicksTheOneUnderThePointerMovesNone) {
    EXPECT_EQ(input_target(InputKind::pointer_move), InputTarget::none);
    EXPECT_EQ(input_target(InputKind::button), InputTarget::under_pointer);
    EXPECT_EQ(input_target(InputKind::wheel), InputTarget::under_pointer);
    EXPECT_EQ(input_target(InputKind::key), InputTarget::foreground);
    EXPECT_EQ(input_target(InputKind::text), InputTarget::foreground);
}

TEST(WindowsBlockedInput, TheSecureDesktopsRefusalsCountAsBlockedOtherFailuresAsFaults) {
    constexpr std::uint32_t SUCCESS = 0, ACCESS_DENIED = 5, INVALID_PARAMETER = 87;
    const struct {
        InjectionCall call;
        std::uint32_t error;
        bool blocked;
    } cases[] = {
        // A pointer move while the sign-in screen or a UAC prompt is up.
        {InjectionCall::cursor_position, ACCESS_DENIED, true},
        {InjectionCall::cursor_position, SUCCESS, true},
        {InjectionCall::send_input, ACCESS_DENIED, true},
        {InjectionCall::send_input, SUCCESS, true},
        {InjectionCall::send_input, INVALID_PARAMETER, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_means_blocked(c.call, c.error), c.blocked)
            << static_cast<int>(c.call) << " " << c.error;
    }
}

}  // namespace
}  // namespace tandrel::input::windows_plan
