// The portable pieces of the macOS backend: the key tables, typing in chunks, the reverse
// keyboard-layout lookup and clamping to the displays.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/backend.hpp"
#include "input/macos/displays.hpp"
#include "input/macos/key_codes.hpp"
#include "input/macos/keyboard_layout.hpp"
#include "input/macos/typing_plan.hpp"

namespace tandrel::input::macos {
namespace {

TEST(MacosKeyCodes, EveryNamedKeyHasACodeOrAMediaValue) {
    for (const NamedKey key : ALL_NAMED_KEYS) {
        EXPECT_NE(virtual_key_code(key).has_value(), media_key_value(key).has_value())
            << name_of(key);
    }
    EXPECT_EQ(media_key_value(NamedKey::media_play_pause), 16);
    EXPECT_EQ(media_key_value(NamedKey::media_volume_mute), 7);
}

TEST(MacosKeyCodes, ModifiersAndTheirFlags) {
    EXPECT_EQ(virtual_key_code(NamedKey::cmd), 0x37);
    EXPECT_EQ(modifier_flag(NamedKey::cmd), FLAG_COMMAND);
    EXPECT_EQ(modifier_flag(NamedKey::ctrl), FLAG_CONTROL);
    EXPECT_EQ(modifier_flag(NamedKey::alt), FLAG_OPTION);
    EXPECT_EQ(modifier_flag(NamedKey::shift), FLAG_SHIFT);
    EXPECT_FALSE(modifier_flag(NamedKey::enter));
}

TEST(MacosKeyCodes, MediaKeyData) {
    EXPECT_EQ(media_key_data1(16, true), 0x100a00);
    EXPECT_EQ(media_key_data1(16, false), 0x100b00);
    EXPECT_EQ(media_key_data1(0, true), 0xa00);
    EXPECT_EQ(media_key_event_flags(true), 0xa00u);
    EXPECT_EQ(media_key_event_flags(false), 0xb00u);
}

std::vector<std::u16string> chunks_of(const std::vector<TypingStep>& steps) {
    std::vector<std::u16string> chunks;
    for (const TypingStep& step : steps)
        chunks.push_back(step.text);
    return chunks;
}

TEST(MacosTypingPlan, ChunksKeepSurrogatePairsTogether) {
    struct Case {
        std::string text;
        std::size_t max_units;
        std::vector<std::u16string> chunks;
    };
    const Case cases[] = {
        {"", 20, {}},
        {"abc", 2, {u"ab", u"c"}},
        {"a\U0001F600", 2, {u"a", u"\U0001F600"}},
        {"\U0001F600\U0001F600", 3, {u"\U0001F600", u"\U0001F600"}},
        {"\U0001F600\U0001F600", 4, {u"\U0001F600\U0001F600"}},
        {std::string(20, 'x') + "y", 20, {std::u16string(20, u'x'), u"y"}},
        {"\u00e9\u4e2d", 20, {u"\u00e9\u4e2d"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chunks_of(typing_plan(c.text, c.max_units)), c.chunks) << c.text;
    }
}

TEST(MacosTypingPlan, LineBreaksAndTabsAreKeysAndOtherControlsAreSkipped) {
    const std::vector<TypingStep> steps = typing_plan("a\nb\rc\r\nd\te\x01\x7f\u0085f");
    const std::uint16_t RETURN = 0x24;
    const std::uint16_t TAB = 0x30;
    EXPECT_EQ(steps, (std::vector<TypingStep>{
                         {std::nullopt, u"a"},
                         {RETURN, u""},
                         {std::nullopt, u"b"},
                         {RETURN, u""},
                         {std::nullopt, u"c"},
                         {RETURN, u""},
                         {std::nullopt, u"d"},
                         {TAB, u""},
                         {std::nullopt, u"ef"},
                     }));
}

TEST(MacosTypingPlan, RefusesInvalidUtf8) {
    EXPECT_THROW(typing_plan("ok\xc3"), std::invalid_argument);
    EXPECT_THROW(typing_plan("\xed\xa0\x80"), std::invalid_argument);  // an encoded surrogate
}

TEST(MacosKeyboardLayout, ReverseLookupPrefersFewestModifiersThenLowestKey) {
    // key code -> {state -> text}
    const std::map<std::pair<std::uint16_t, std::uint32_t>, std::u16string> keys = {
        {{0x12, 0}, u"1"},
        {{0x12, LAYOUT_SHIFT}, u"!"},
        {{0x53, 0}, u"1"},  // keypad 1: never used
        {{0x20, LAYOUT_OPTION}, u"!"},
        {{0x21, LAYOUT_SHIFT | LAYOUT_OPTION}, u"\U0001D11E"},  // outside the BMP
        {{0x22, 0}, u"\r"},                                     // a control character
        {{0x23, 0}, u"ab"},                                     // two characters
        {{0x24, 0}, u"\uF704"},                                 // a function-key character
        {{0x30, LAYOUT_OPTION}, u"x"},
        {{0x31, LAYOUT_OPTION}, u"x"},
    };
    const KeyboardLayout layout =
        KeyboardLayout::from([&](std::uint16_t code, std::uint32_t state) {
            auto it = keys.find({code, state});
            return it == keys.end() ? std::u16string() : it->second;
        });
    EXPECT_EQ(layout.find(U'1'), (KeyStroke{0x12, 0}));
    EXPECT_EQ(layout.find(U'!'), (KeyStroke{0x12, FLAG_SHIFT}));
    EXPECT_EQ(layout.find(U'\U0001D11E'), (KeyStroke{0x21, FLAG_SHIFT | FLAG_OPTION}));
    EXPECT_EQ(layout.find(U'x'), (KeyStroke{0x30, FLAG_OPTION}));
    EXPECT_FALSE(layout.find(U'\r'));
    EXPECT_FALSE(layout.find(U'a'));
    EXPECT_FALSE(layout.find(U'\uF704'));
    EXPECT_TRUE(KeyboardLayout::from([](std::uint16_t, std::uint32_t) {
                    return std::u16string();
                }).empty());
}

TEST(MacosDisplays, ClampsToTheNearestDisplay) {
    const std::vector<CGRect> displays = {CGRect{{0, 0}, {100, 50}},
                                          CGRect{{-80, -200}, {80, 200}}};
    struct Case {
        CGPoint in;
        CGPoint out;
    };
    const Case cases[] = {
        {{10, 10}, {10, 10}},     {{99.5, 49}, {99, 49}},      {{150, 20}, {99, 20}},
        {{-10, -10}, {-10, -10}}, {{-100, -300}, {-80, -200}}, {{50, -30}, {50, 0}},
        {{-40, 10}, {-40, -1}},
    };
    for (const Case& c : cases) {
        const CGPoint out = clamp_to_displays(c.in, displays);
        EXPECT_DOUBLE_EQ(out.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_DOUBLE_EQ(out.y, c.out.y) << c.in.x << "," << c.in.y;
    }
    const CGPoint unchanged = clamp_to_displays({-5, 7}, {});
    EXPECT_DOUBLE_EQ(unchanged.x, -5);
    EXPECT_DOUBLE_EQ(unchanged.y, 7);
}

}  // namespace
}  // namespace tandrel::input::macos
