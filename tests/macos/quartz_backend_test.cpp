// The macOS backend's real code against the stand-in frameworks: the exact Quartz events each
// operation posts (type, location, button, click state, flags, key code, Unicode string,
// scroll deltas, media-key data), and the commands of the control channel carried out on it.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_set.hpp"
#include "foundation/json.hpp"
#include "foundation/logging.hpp"
#include "input/macos/key_codes.hpp"
#include "input/macos/quartz_backend.hpp"
#include "input/macos/quartz_events.hpp"
#include "macos/standin_fixture.hpp"
#include "platform/macos/main_thread.hpp"
#include "platform/macos/process_activity.hpp"

namespace tandrel::testing::quartz {
namespace {

using namespace input::macos;
using input::Button;
using input::Key;
using input::name_of;
using input::NamedKey;

// A key event reduced to what the tests compare.
struct KeyEvent {
    std::uint32_t type;
    std::uint16_t key_code;
    std::uint64_t flags;
    std::u16string text;
    bool operator==(const KeyEvent&) const = default;
};

void PrintTo(const KeyEvent& e, std::ostream* os) {
    *os << "{type " << e.type << ", code 0x" << std::hex << e.key_code << ", flags 0x" << e.flags
        << std::dec << ", " << e.text.size() << " units}";
}

// The US layout's keys for a few characters, and German ones where they differ.
const std::vector<LayoutKey> US_KEYS = {
    {0x00, 0, u"a"},
    {0x00, LAYOUT_SHIFT, u"A"},
    {0x08, 0, u"c"},
    {0x08, LAYOUT_SHIFT, u"C"},
    {0x06, 0, u"z"},
    {0x10, 0, u"y"},
    {0x00, LAYOUT_OPTION, u"\u00e5"},
    {0x1D, 0, u"0"},
    {0x24, 0, u"\r"},
    {0x52, 0, u"0"},  // keypad 0
};
const std::vector<LayoutKey> GERMAN_KEYS = {
    {0x06, 0, u"y"},       {0x10, 0, u"z"}, {0x10, LAYOUT_SHIFT, u"Z"}, {0x25, LAYOUT_OPTION, u"@"},
    {0x0A, 0, u"^", true},  // a dead key: only prepares the next character
};

// The key code typed text rides on with US_KEYS: the lowest code the layout gives no
// character that has no function of its own.
constexpr std::uint16_t US_SILENT_KEY = 0x01;

class QuartzBackend : public StandinTest {
  protected:
    // The backend holds objects of the frameworks (its activity) until it is gone.
    void TearDown() override {
        backend_.reset();
        StandinTest::TearDown();
    }

    // The backend on the stand-in, reading `layout` at start; events from then on count.
    void start(std::vector<LayoutKey> layout = US_KEYS) {
        set_layout(std::move(layout));
        backend_ = make_quartz_backend(frameworks_);
        first_ = posted().size();
    }

    std::vector<Event> events() const {
        std::vector<Event> all = posted();
        return std::vector<Event>(all.begin() + static_cast<long>(first_), all.end());
    }

    std::vector<KeyEvent> key_events() const {
        std::vector<KeyEvent> keys;
        for (const Event& e : events())
            keys.push_back({e.type, e.key_code, e.flags, e.text});
        return keys;
    }

    input::Mouse& mouse() { return *backend_->mouse; }
    input::Keyboard& keyboard() { return *backend_->keyboard; }

    std::unique_ptr<input::Backend> backend_;
    std::size_t first_ = 0;
};

TEST_F(QuartzBackend, CreatingItPostsNothing) {
    start();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(first_, 0u);
}

TEST_F(QuartzBackend, MovesRelativeToThePointerWithTheDeltaFields) {
    start();
    set_pointer({500.5, 300});
    mouse().move(12, -7);
    mouse().move(-2, 1);
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].type, EVENT_MOUSE_MOVED);
    EXPECT_EQ(e[0].tap, HID_EVENT_TAP);
    EXPECT_DOUBLE_EQ(e[0].location.x, 512.5);
    EXPECT_DOUBLE_EQ(e[0].location.y, 293);
    EXPECT_EQ(e[0].delta_x, 12);
    EXPECT_EQ(e[0].delta_y, -7);
    EXPECT_DOUBLE_EQ(e[1].location.x, 510.5);
    EXPECT_DOUBLE_EQ(e[1].location.y, 294);
}

TEST_F(QuartzBackend, ADragPostsDraggedEventsWhileTheButtonIsHeld) {
    start();
    mouse().press(Button{"left"});
    mouse().move(10, 5);
    mouse().move(-3, 0);
    mouse().release(Button{"left"});
    mouse().move(1, 1);
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].type, EVENT_LEFT_MOUSE_DOWN);
    EXPECT_EQ(e[0].click_state, 1);
    EXPECT_DOUBLE_EQ(e[0].location.x, 100);
    EXPECT_EQ(e[1].type, EVENT_LEFT_MOUSE_DRAGGED);
    EXPECT_DOUBLE_EQ(e[1].location.x, 110);
    EXPECT_DOUBLE_EQ(e[1].location.y, 105);
    EXPECT_EQ(e[2].type, EVENT_LEFT_MOUSE_DRAGGED);
    EXPECT_DOUBLE_EQ(e[2].location.x, 107);
    EXPECT_EQ(e[3].type, EVENT_LEFT_MOUSE_UP);
    EXPECT_DOUBLE_EQ(e[3].location.x, 107);
    EXPECT_DOUBLE_EQ(e[3].location.y, 105);
    EXPECT_EQ(e[4].type, EVENT_MOUSE_MOVED);
}

TEST_F(QuartzBackend, RightAndMiddleDragsUseTheirOwnEventTypes) {
    start();
    mouse().press(Button{"right"});
    mouse().move(1, 0);
    mouse().release(Button{"right"});
    mouse().press(Button{"middle"});
    mouse().move(1, 0);
    mouse().release(Button{"middle"});
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 6u);
    const std::uint32_t types[] = {EVENT_RIGHT_MOUSE_DOWN,    EVENT_RIGHT_MOUSE_DRAGGED,
                                   EVENT_RIGHT_MOUSE_UP,      EVENT_OTHER_MOUSE_DOWN,
                                   EVENT_OTHER_MOUSE_DRAGGED, EVENT_OTHER_MOUSE_UP};
    const std::uint32_t buttons[] = {1, 1, 1, 2, 2, 2};
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].type, types[i]) << i;
        EXPECT_EQ(e[i].button, buttons[i]) << i;
    }
}

TEST_F(QuartzBackend, MultipleClicksCarryTheClickState) {
    struct Case {
        const char* button;
        int count;
        std::uint32_t down;
        std::uint32_t up;
        std::uint32_t number;
    };
    const Case cases[] = {
        {"left", 2, EVENT_LEFT_MOUSE_DOWN, EVENT_LEFT_MOUSE_UP, 0},
        {"right", 3, EVENT_RIGHT_MOUSE_DOWN, EVENT_RIGHT_MOUSE_UP, 1},
        {"middle", 1, EVENT_OTHER_MOUSE_DOWN, EVENT_OTHER_MOUSE_UP, 2},
    };
    for (const Case& c : cases) {
        reset();
        start();
        set_pointer({640, 480});
        mouse().click(Button{c.button}, c.count);
        const std::vector<Event> e = events();
        ASSERT_EQ(e.size(), 2u * c.count) << c.button;
        for (int i = 0; i < c.count; ++i) {
            for (int half = 0; half < 2; ++half) {
                const Event& event = e[2 * i + half];
                EXPECT_EQ(event.type, half == 0 ? c.down : c.up) << c.button << " " << i;
                EXPECT_EQ(event.button, c.number) << c.button;
                EXPECT_EQ(event.click_state, i + 1) << c.button << " " << i;
                EXPECT_DOUBLE_EQ(event.location.x, 640);
                EXPECT_DOUBLE_EQ(event.location.y, 480);
            }
        }
    }
}

TEST_F(QuartzBackend, RefusesBadButtonsAndCountsWithoutPosting) {
    start();
    EXPECT_THROW(mouse().click(Button{"left"}, 0), std::invalid_argument);
    EXPECT_THROW(mouse().click(Button{"left"}, 6), std::invalid_argument);
    EXPECT_THROW(mouse().press(Button{"back"}), std::invalid_argument);
    EXPECT_THROW(keyboard().press(Key::of_character("ab")), std::invalid_argument);
    EXPECT_THROW(keyboard().type("\xff"), std::invalid_argument);
    EXPECT_TRUE(events().empty());
}

TEST_F(QuartzBackend, ClampsMovesToTheUnionOfTheDisplays) {
    // A 1920 x 1080 main display and a 1280 x 1024 one to its right, tops aligned.
    start();
    set_displays({CGRect{{0, 0}, {1920, 1080}}, CGRect{{1920, 0}, {1280, 1024}}});
    struct Case {
        CGPoint from;
        int dx;
        int dy;
        CGPoint to;
    };
    const Case cases[] = {
        {{1900, 500}, 100, 0, {2000, 500}},    // onto the second display
        {{1900, 500}, 10000, 0, {3199, 500}},  // the second display's right edge
        {{100, 100}, -5000, -5000, {0, 0}},    // the top left corner
        {{100, 1000}, 0, 500, {100, 1079}},    // the main display's bottom edge
        // Below the second display: the nearest point of a display, never the gap that a
        // bounding box would allow.
        {{1900, 1070}, 50, 0, {1919, 1070}},
        {{1900, 1070}, 200, 0, {2100, 1023}},
        {{3000, 1000}, 0, 60, {3000, 1023}},  // the second display is shorter
    };
    for (const Case& c : cases) {
        set_pointer(c.from);
        const std::size_t before = events().size();
        mouse().move(c.dx, c.dy);
        const std::vector<Event> e = events();
        ASSERT_EQ(e.size(), before + 1);
        EXPECT_DOUBLE_EQ(e.back().location.x, c.to.x) << c.from.x << "," << c.from.y;
        EXPECT_DOUBLE_EQ(e.back().location.y, c.to.y) << c.from.x << "," << c.from.y;
        EXPECT_EQ(e.back().delta_x, c.dx);
        EXPECT_EQ(e.back().delta_y, c.dy);
    }
}

TEST_F(QuartzBackend, ScrollsInLinesWithQuartzDirections) {
    start();
    mouse().scroll(0, 3);   // down
    mouse().scroll(2, -1);  // right and up
    mouse().scroll(0, 25);  // split into events of at most 10 lines
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 5u);
    const std::int32_t vertical[] = {-3, 1, -10, -10, -5};
    const std::int32_t horizontal[] = {0, -2, 0, 0, 0};
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].type, EVENT_SCROLL_WHEEL);
        EXPECT_EQ(e[i].scroll_unit, SCROLL_UNIT_LINE);
        EXPECT_EQ(e[i].wheel_count, 2u);
        EXPECT_EQ(e[i].wheel1, vertical[i]) << i;
        EXPECT_EQ(e[i].wheel2, horizontal[i]) << i;
    }
}

TEST_F(QuartzBackend, CommandCCarriesTheCommandFlagOnTheInnerEvents) {
    start();
    keyboard().press(Key::named(NamedKey::cmd));
    keyboard().press(Key::of_character("c"));
    keyboard().release(Key::of_character("c"));
    keyboard().release(Key::named(NamedKey::cmd));
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{
                                {EVENT_FLAGS_CHANGED, 0x37, FLAG_COMMAND, u""},
                                {EVENT_KEY_DOWN, 0x08, FLAG_COMMAND, u""},
                                {EVENT_KEY_UP, 0x08, FLAG_COMMAND, u""},
                                {EVENT_FLAGS_CHANGED, 0x37, 0, u""},
                            }));
}

TEST_F(QuartzBackend, HeldModifiersTravelOnMouseEventsAndCountPresses) {
    start();
    keyboard().press(Key::named(NamedKey::shift));
    keyboard().press(Key::named(NamedKey::alt));
    keyboard().press(Key::named(NamedKey::shift));
    mouse().click(Button{"left"}, 1);
    keyboard().release(Key::named(NamedKey::shift));
    mouse().move(1, 1);  // shift still held once
    keyboard().release(Key::named(NamedKey::shift));
    keyboard().release(Key::named(NamedKey::alt));
    mouse().move(1, 1);
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e[3].flags, FLAG_SHIFT | FLAG_OPTION);  // the click
    EXPECT_EQ(e[4].flags, FLAG_SHIFT | FLAG_OPTION);
    EXPECT_EQ(e[5].flags, FLAG_SHIFT | FLAG_OPTION);  // the first shift release
    EXPECT_EQ(e[6].flags, FLAG_SHIFT | FLAG_OPTION);  // the move
    EXPECT_EQ(e[7].flags, FLAG_OPTION);
    EXPECT_EQ(e[8].flags, 0u);
    EXPECT_EQ(e[9].flags, 0u);
}

// Apple's values, written out here rather than taken from the backend: the virtual key codes
// of Carbon's Events.h (kVK_*) and the event flag masks, which CGEventFlags and NSEvent's
// modifier flags share: kCGEventFlagMaskNumericPad (NSEventModifierFlagNumericPad) 0x00200000,
// kCGEventFlagMaskSecondaryFn (NSEventModifierFlagFunction) 0x00800000.
constexpr std::uint64_t MASK_NUMERIC_PAD = 0x00200000;
constexpr std::uint64_t MASK_SECONDARY_FN = 0x00800000;

TEST_F(QuartzBackend, NamedKeysUseTheirVirtualKeyCodes) {
    start();
    struct Case {
        NamedKey key;
        std::uint16_t code;
        std::uint64_t flags;
    };
    const Case keys[] = {
        {NamedKey::enter, 0x24, 0},                                    // kVK_Return
        {NamedKey::esc, 0x35, 0},                                      // kVK_Escape
        {NamedKey::tab, 0x30, 0},                                      // kVK_Tab
        {NamedKey::space, 0x31, 0},                                    // kVK_Space
        {NamedKey::backspace, 0x33, 0},                                // kVK_Delete
        {NamedKey::delete_key, 0x75, MASK_SECONDARY_FN},               // kVK_ForwardDelete
        {NamedKey::left, 0x7B, MASK_SECONDARY_FN | MASK_NUMERIC_PAD},  // kVK_LeftArrow
        {NamedKey::up, 0x7E, MASK_SECONDARY_FN | MASK_NUMERIC_PAD},    // kVK_UpArrow
        {NamedKey::page_down, 0x79, MASK_SECONDARY_FN},                // kVK_PageDown
        {NamedKey::f1, 0x7A, MASK_SECONDARY_FN},                       // kVK_F1
        {NamedKey::f12, 0x6F, MASK_SECONDARY_FN},                      // kVK_F12
        {NamedKey::home, 0x73, MASK_SECONDARY_FN},                     // kVK_Home
    };
    for (const Case& c : keys) {
        keyboard().press(Key::named(c.key));
        keyboard().release(Key::named(c.key));
    }
    const std::vector<KeyEvent> e = key_events();
    ASSERT_EQ(e.size(), 2 * std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(e[2 * i], (KeyEvent{EVENT_KEY_DOWN, keys[i].code, keys[i].flags, u""}))
            << name_of(keys[i].key);
        EXPECT_EQ(e[2 * i + 1], (KeyEvent{EVENT_KEY_UP, keys[i].code, keys[i].flags, u""}))
            << name_of(keys[i].key);
    }
}

// A Mac keyboard sets the Fn flag on F-keys and navigation keys, and the numeric-pad flag as
// well on the arrows; without them Control-arrow does not switch spaces.
TEST_F(QuartzBackend, ArrowsFKeysAndNavigationKeysCarryTheFlagsOfTheHardware) {
    start();
    const std::pair<NamedKey, std::uint64_t> keys[] = {
        {NamedKey::left, FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD},
        {NamedKey::right, FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD},
        {NamedKey::up, FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD},
        {NamedKey::down, FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD},
        {NamedKey::home, FLAG_SECONDARY_FN},
        {NamedKey::end, FLAG_SECONDARY_FN},
        {NamedKey::page_up, FLAG_SECONDARY_FN},
        {NamedKey::page_down, FLAG_SECONDARY_FN},
        {NamedKey::delete_key, FLAG_SECONDARY_FN},
        {NamedKey::f1, FLAG_SECONDARY_FN},
        {NamedKey::f12, FLAG_SECONDARY_FN},
        {NamedKey::enter, 0},
        {NamedKey::backspace, 0},
        {NamedKey::space, 0},
        {NamedKey::esc, 0},
        {NamedKey::tab, 0},
    };
    for (const auto& [name, flags] : keys) {
        EXPECT_EQ(key_event_flags(name), flags) << name_of(name);
    }
    // Control-Left as the phone sends it: the arrow's events carry Control, Fn and numeric pad;
    // the Control key's own events carry Control alone.
    keyboard().press(Key::named(NamedKey::ctrl));
    keyboard().press(Key::named(NamedKey::left));
    keyboard().release(Key::named(NamedKey::left));
    keyboard().release(Key::named(NamedKey::ctrl));
    const std::uint64_t arrow = FLAG_CONTROL | FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD;
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{
                                {EVENT_FLAGS_CHANGED, 0x3B, FLAG_CONTROL, u""},
                                {EVENT_KEY_DOWN, 0x7B, arrow, u""},
                                {EVENT_KEY_UP, 0x7B, arrow, u""},
                                {EVENT_FLAGS_CHANGED, 0x3B, 0, u""},
                            }));
}

TEST_F(QuartzBackend, CharacterKeysFollowTheLayoutReadAtStart) {
    start(GERMAN_KEYS);
    const std::pair<const char*, KeyEvent> cases[] = {
        {"z", {EVENT_KEY_DOWN, 0x10, 0, u""}},
        {"Z", {EVENT_KEY_DOWN, 0x10, FLAG_SHIFT, u""}},
        {"y", {EVENT_KEY_DOWN, 0x06, 0, u""}},
        {"@", {EVENT_KEY_DOWN, 0x25, FLAG_OPTION, u""}},
        // Only a dead key makes "^": typed as a Unicode string instead.
        {"^", {EVENT_KEY_DOWN, 0, 0, u"^"}},
        {"\u00e9", {EVENT_KEY_DOWN, 0, 0, u"\u00e9"}},
        {"\U0001F600", {EVENT_KEY_DOWN, 0, 0, u"\U0001F600"}},
    };
    for (const auto& [character, down] : cases) {
        const std::size_t before = events().size();
        keyboard().press(Key::of_character(character));
        keyboard().release(Key::of_character(character));
        const std::vector<KeyEvent> e = key_events();
        ASSERT_EQ(e.size(), before + 2) << character;
        EXPECT_EQ(e[before], down) << character;
        KeyEvent up = down;
        up.type = EVENT_KEY_UP;
        EXPECT_EQ(e[before + 1], up) << character;
    }
}

TEST_F(QuartzBackend, LayoutLookupPrefersFewerModifiersAndSkipsTheKeypad) {
    start(US_KEYS);
    const std::pair<const char*, KeyEvent> cases[] = {
        {"a", {EVENT_KEY_DOWN, 0x00, 0, u""}},
        {"A", {EVENT_KEY_DOWN, 0x00, FLAG_SHIFT, u""}},
        {"\u00e5", {EVENT_KEY_DOWN, 0x00, FLAG_OPTION, u""}},
        {"0", {EVENT_KEY_DOWN, 0x1D, 0, u""}},  // the number row, not the keypad
    };
    for (const auto& [character, down] : cases) {
        const std::size_t before = events().size();
        keyboard().press(Key::of_character(character));
        keyboard().release(Key::of_character(character));
        ASSERT_EQ(key_events().size(), before + 2);
        EXPECT_EQ(key_events()[before], down) << character;
    }
}

TEST_F(QuartzBackend, TypesUnicodeStringsInChunksWithoutSplittingSurrogatePairs) {
    start();
    // 19 letters, then an emoji that does not fit the first event's 20 units.
    const std::string text = std::string(19, 'a') + "\U0001F600b\U0001F44D";
    keyboard().type(text);
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{
                                {EVENT_KEY_DOWN, US_SILENT_KEY, 0, std::u16string(19, u'a')},
                                {EVENT_KEY_UP, US_SILENT_KEY, 0, std::u16string(19, u'a')},
                                {EVENT_KEY_DOWN, US_SILENT_KEY, 0, u"\U0001F600b\U0001F44D"},
                                {EVENT_KEY_UP, US_SILENT_KEY, 0, u"\U0001F600b\U0001F44D"},
                            }));
}

TEST_F(QuartzBackend, TypesLongTextWhole) {
    start();
    std::string text;
    std::u16string expected;
    for (int i = 0; i < 4096; ++i) {
        text += i % 3 == 0 ? "\U0001F600" : "\u00e9";
        expected += i % 3 == 0 ? u"\U0001F600" : u"\u00e9";
    }
    keyboard().type(text);
    std::u16string typed;
    const std::vector<Event> e = events();
    for (std::size_t i = 0; i < e.size(); i += 2) {
        EXPECT_LE(e[i].text.size(), 20u);
        EXPECT_EQ(e[i].text, e[i + 1].text);
        EXPECT_EQ(e[i].type, EVENT_KEY_DOWN);
        EXPECT_EQ(e[i + 1].type, EVENT_KEY_UP);
        EXPECT_EQ(e[i].key_code, US_SILENT_KEY);
        const char16_t last = e[i].text.back();
        EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "a surrogate pair split at " << i;
        typed += e[i].text;
    }
    EXPECT_EQ(typed, expected);
}

TEST_F(QuartzBackend, TypedLineBreaksAndTabsPressTheirKeys) {
    start();
    keyboard().type("ab\r\ncd\tx");
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{
                                {EVENT_KEY_DOWN, US_SILENT_KEY, 0, u"ab"},
                                {EVENT_KEY_UP, US_SILENT_KEY, 0, u"ab"},
                                {EVENT_KEY_DOWN, 0x24, 0, u""},
                                {EVENT_KEY_UP, 0x24, 0, u""},
                                {EVENT_KEY_DOWN, US_SILENT_KEY, 0, u"cd"},
                                {EVENT_KEY_UP, US_SILENT_KEY, 0, u"cd"},
                                {EVENT_KEY_DOWN, 0x30, 0, u""},
                                {EVENT_KEY_UP, 0x30, 0, u""},
                                {EVENT_KEY_DOWN, US_SILENT_KEY, 0, u"x"},
                                {EVENT_KEY_UP, US_SILENT_KEY, 0, u"x"},
                            }));
}

TEST_F(QuartzBackend, MediaKeysAreSystemDefinedEvents) {
    start();
    const std::pair<NamedKey, long> keys[] = {
        // Next and previous as the built-in keyboard sends them (fast and rewind), which is
        // what players listen for.
        {NamedKey::media_play_pause, 16}, {NamedKey::media_next, 19},
        {NamedKey::media_previous, 20},   {NamedKey::media_volume_up, 0},
        {NamedKey::media_volume_down, 1}, {NamedKey::media_volume_mute, 7},
    };
    for (const auto& [name, value] : keys) {
        keyboard().press(Key::named(name));
        keyboard().release(Key::named(name));
    }
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 2 * std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        for (int half = 0; half < 2; ++half) {
            const Event& event = e[2 * i + half];
            const bool down = half == 0;
            EXPECT_EQ(event.type, EVENT_SYSTEM_DEFINED) << name_of(keys[i].first);
            EXPECT_EQ(event.tap, HID_EVENT_TAP);
            EXPECT_EQ(event.subtype, 8);
            EXPECT_EQ(event.data1, (keys[i].second << 16) | ((down ? 0xa : 0xb) << 8))
                << name_of(keys[i].first);
            EXPECT_EQ(event.modifier_flags, down ? 0xa00u : 0xb00u);
        }
    }
}

// A layout where every key outside the keypad gives a character except `silent` (none when
// absent).
std::vector<LayoutKey> layout_with_silent_key(std::optional<std::uint16_t> silent) {
    std::vector<LayoutKey> keys;
    for (std::uint16_t code = 0; code < 128; ++code) {
        if (code == silent) continue;
        keys.push_back({code, 0, std::u16string(1, static_cast<char16_t>(0x100 + code))});
    }
    return keys;
}

// Typed text is text: held modifiers never turn it into a shortcut (Command + typed "a" is not
// Command-A), and programs that read key codes (virtual machines, remote desktops, games) see
// a key that produces nothing, not a burst of "a".
TEST_F(QuartzBackend, TypedTextRidesOnASilentKeyWithoutModifierFlags) {
    start(layout_with_silent_key(0x70));
    keyboard().press(Key::named(NamedKey::cmd));
    keyboard().press(Key::named(NamedKey::shift));
    keyboard().type("ok\n");
    keyboard().press(Key::of_character("\u00e9"));  // not on the layout: typed as text
    keyboard().release(Key::of_character("\u00e9"));
    keyboard().release(Key::named(NamedKey::shift));
    keyboard().release(Key::named(NamedKey::cmd));
    const std::uint64_t held = FLAG_COMMAND | FLAG_SHIFT;
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{
                                {EVENT_FLAGS_CHANGED, 0x37, FLAG_COMMAND, u""},
                                {EVENT_FLAGS_CHANGED, 0x38, held, u""},
                                {EVENT_KEY_DOWN, 0x70, 0, u"ok"},
                                {EVENT_KEY_UP, 0x70, 0, u"ok"},
                                {EVENT_KEY_DOWN, 0x24, 0, u""},
                                {EVENT_KEY_UP, 0x24, 0, u""},
                                // A character key is a key of a chord: it keeps the flags.
                                {EVENT_KEY_DOWN, 0x70, held, u"\u00e9"},
                                {EVENT_KEY_UP, 0x70, held, u"\u00e9"},
                                {EVENT_FLAGS_CHANGED, 0x38, FLAG_COMMAND, u""},
                                {EVENT_FLAGS_CHANGED, 0x37, 0, u""},
                            }));
}

TEST_F(QuartzBackend, TheSilentKeyIsTheLowestWithoutCharacterOrFunction) {
    struct Case {
        std::vector<LayoutKey> layout;
        std::uint16_t text_key;
    };
    const Case cases[] = {
        {layout_with_silent_key(0x34), 0x34},
        {layout_with_silent_key(0x6C), 0x6C},
        // The keypad, modifiers, F-keys and arrows are never taken, silent or not.
        {layout_with_silent_key(0x45), 0},
        {layout_with_silent_key(0x37), 0},
        {layout_with_silent_key(0x60), 0},
        {layout_with_silent_key(0x7B), 0},
        // Every key gives a character: key code 0 is all there is.
        {layout_with_silent_key(std::nullopt), 0},
        // A key that gives a character only with Option is not silent.
        {{{0x00, LAYOUT_OPTION, u"\u00e5"}}, 0x01},
    };
    for (const Case& c : cases) {
        reset();
        start(c.layout);
        keyboard().type("x");
        ASSERT_EQ(events().size(), 2u);
        EXPECT_EQ(events()[0].key_code, c.text_key);
        backend_.reset();
    }
}

// While another program holds secure keyboard input the system drops posted keys: the phone
// is told so instead of "ok", the log says it at most once a minute, and releases still go out.
TEST_F(QuartzBackend, SecureKeyboardInputRefusesKeysWithAnErrorThatSaysSo) {
    std::ostringstream log_lines;
    log::testing::reset(&log_lines);
    log::configure(log::Level::info, log::Format::bare);
    start();
    keyboard().press(Key::named(NamedKey::cmd));
    set_secure_input(true);
    const std::size_t before = events().size();
    const auto refused = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    const std::string typed = refused([&] { keyboard().type("secret"); });
    EXPECT_EQ(typed.rfind("secure keyboard input is active", 0), 0u) << typed;
    EXPECT_EQ(refused([&] { keyboard().press(Key::of_character("c")); }), typed);
    EXPECT_EQ(refused([&] { keyboard().press(Key::named(NamedKey::enter)); }), typed);
    EXPECT_EQ(refused([&] { keyboard().press(Key::named(NamedKey::shift)); }), typed);
    EXPECT_EQ(events().size(), before) << "nothing posted while secure input is on";
    keyboard().release(Key::named(NamedKey::cmd));
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(key_events().back(), (KeyEvent{EVENT_FLAGS_CHANGED, 0x37, 0, u""}));
    EXPECT_EQ(log_lines.str(), typed + "\n") << "one line a minute";

    set_secure_input(false);
    keyboard().type("x");
    EXPECT_EQ(events().size(), before + 3);
    log::testing::reset();
}

// AppKit makes NSEvents on the main thread only (the stand-in refuses others): a connection
// thread's media key is made there, through the main queue its run loop serves.
TEST_F(QuartzBackend, MediaKeysFromOtherThreadsAreMadeOnTheMainThread) {
    start();
    std::atomic<bool> done{false};
    std::thread connection([&] {
        keyboard().press(Key::named(NamedKey::media_next));
        keyboard().release(Key::named(NamedKey::media_next));
        done = true;
    });
    std::size_t served = 0;
    while (!done) {
        served += run_main_queue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    connection.join();
    EXPECT_EQ(served, 2u);
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].data1, (19 << 16) | (0xa << 8));
    EXPECT_EQ(e[1].data1, (19 << 16) | (0xb << 8));
}

// The headless run's main thread only waits: while it waits it serves its run loop, so the
// media keys of connection threads still find it.
TEST_F(QuartzBackend, AMainThreadThatOnlyWaitsServesMediaKeysThroughItsRunLoop) {
    start();
    std::atomic<bool> done{false};
    std::thread connection([&] {
        keyboard().press(Key::named(NamedKey::media_volume_up));
        keyboard().release(Key::named(NamedKey::media_volume_up));
        done = true;
        EXPECT_FALSE(platform::macos::run_main_run_loop(frameworks_, 10)) << "not the main thread";
    });
    while (!done) {
        EXPECT_TRUE(platform::macos::run_main_run_loop(frameworks_, 20));
    }
    connection.join();
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].data1, (0 << 16) | (0xa << 8));
    EXPECT_EQ(e[1].data1, (0 << 16) | (0xb << 8));
}

TEST_F(QuartzBackend, AMediaKeyTheMainThreadNeverTakesIsAnErrorAndNeverPosted) {
    start();
    std::string error;
    std::thread connection([&] {
        try {
            keyboard().press(Key::named(NamedKey::media_play_pause));
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    connection.join();
    EXPECT_NE(error.find("main thread did not take"), std::string::npos) << error;
    EXPECT_EQ(run_main_queue(), 1u) << "the abandoned work is dropped when it comes up";
    EXPECT_TRUE(events().empty());
}

// App Nap throttles the timers and socket reads of a program without windows: the backend
// holds a user-initiated, latency-critical activity (which still lets the Mac sleep when
// idle) for as long as it exists.
TEST_F(QuartzBackend, HoldsAnActivityAgainstAppNapWhileItExists) {
    start();
    std::vector<Activity> held = activities();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].options, platform::macos::ACTIVITY_USER_INITIATED_ALLOWING_IDLE_SLEEP |
                                   platform::macos::ACTIVITY_LATENCY_CRITICAL);
    EXPECT_EQ(held[0].options, 0xFF00EFFFFFULL);
    EXPECT_EQ(held[0].options & platform::macos::ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED, 0u)
        << "idle system sleep stays allowed";
    EXPECT_FALSE(held[0].reason.empty());
    EXPECT_FALSE(held[0].ended);
    backend_.reset();
    held = activities();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].ended);
    EXPECT_EQ(live_objects(), 0);
}

TEST_F(QuartzBackend, AFailedEventIsAnErrorAndLeavesNothingHeld) {
    start();
    fail_event_creations(1);
    EXPECT_THROW(keyboard().press(Key::named(NamedKey::cmd)), std::runtime_error);
    fail_event_creations(1);
    EXPECT_THROW(mouse().press(Button{"left"}), std::runtime_error);
    fail_event_creations(1);
    EXPECT_THROW(mouse().move(5, 5), std::runtime_error);  // the location query fails
    EXPECT_TRUE(events().empty());
    // Neither the modifier nor the button counts as held afterwards.
    keyboard().press(Key::of_character("c"));
    mouse().move(1, 0);
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{{EVENT_KEY_DOWN, 0x08, 0, u""},
                                                   {EVENT_MOUSE_MOVED, 0, 0, u""}}));
}

TEST_F(QuartzBackend, ConcurrentCallsLoseNoEvent) {
    start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    mouse().move(1, 0);
                } else {
                    keyboard().type("x");
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(events().size(), 2u * 200 + 2u * 2 * 200);
}

TEST_F(QuartzBackend, HotkeyAndMediaCommandsThroughTheCommandSet) {
    start();
    auto backend = std::shared_ptr<input::Backend>(std::move(backend_));
    commands::CommandSet commands(backend, nullptr, "darwin");
    auto run = [&](const char* command) {
        return json::to_wire(commands.handle_command(json::parse(command).as_object()));
    };
    EXPECT_EQ(run(R"({"type": "hotkey", "keys": ["cmd", "shift", "z"]})"), R"({"ok": true})");
    EXPECT_EQ(key_events(), (std::vector<KeyEvent>{
                                {EVENT_FLAGS_CHANGED, 0x37, FLAG_COMMAND, u""},
                                {EVENT_FLAGS_CHANGED, 0x38, FLAG_COMMAND | FLAG_SHIFT, u""},
                                {EVENT_KEY_DOWN, 0x06, FLAG_COMMAND | FLAG_SHIFT, u""},
                                {EVENT_KEY_UP, 0x06, FLAG_COMMAND | FLAG_SHIFT, u""},
                                {EVENT_FLAGS_CHANGED, 0x38, FLAG_COMMAND, u""},
                                {EVENT_FLAGS_CHANGED, 0x37, 0, u""},
                            }));
    const std::size_t before = events().size();
    EXPECT_EQ(run(R"({"type": "media", "action": "MUTE"})"), R"({"ok": true})");
    EXPECT_EQ(run(R"({"type": "click", "count": 2})"), R"({"ok": true})");
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), before + 6);
    EXPECT_EQ(e[before].data1, (7 << 16) | (0xa << 8));
    EXPECT_EQ(e[before + 5].click_state, 2);
}

}  // namespace
}  // namespace tandrel::testing::quartz
