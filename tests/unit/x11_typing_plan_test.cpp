// The X11 backend's pure parts: key names, character keysyms, typing plans.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "input/backend.hpp"
#include "input/character_keysym.hpp"
#include "input/x11/key_names.hpp"
#include "input/x11/typing_plan.hpp"

namespace tandrel::input::x11 {
namespace {

constexpr Keysym RETURN = 0xff0d, TAB = 0xff09;

TEST(X11KeyNames, EveryNamedKeyHasAKeysym) {
    for (const NamedKey key : ALL_NAMED_KEYS) {
        EXPECT_NE(named_keysym(key), Keysym{0}) << name_of(key);
    }
    EXPECT_EQ(named_keysym(NamedKey::cmd), Keysym{0xffeb});  // Super_L
    EXPECT_EQ(named_keysym(NamedKey::page_down), Keysym{0xff56});
    EXPECT_EQ(named_keysym(NamedKey::media_play_pause), Keysym{0x1008ff14});
    EXPECT_EQ(named_keysym(NamedKey::enter), RETURN);
    EXPECT_EQ(named_keysym(NamedKey::tab), TAB);
}

TEST(X11KeyNames, ButtonsAreNumberedTheXWay) {
    EXPECT_EQ(button_number("left"), 1u);
    EXPECT_EQ(button_number("middle"), 2u);
    EXPECT_EQ(button_number("right"), 3u);
    EXPECT_FALSE(button_number("back").has_value());
}

TEST(CharacterKeysyms, LegacyKeysymsWhereTheyExistUnicodeKeysymsOtherwise) {
    struct Case {
        char32_t character;
        std::optional<std::uint32_t> keysym;
    };
    const Case cases[] = {
        {U'a', 0x61},
        {U'Z', 0x5a},
        {U' ', 0x20},
        {U'\u00e9', 0xe9},
        {U'\u00df', 0xdf},
        {U'\u0436', 0x6d6},   // Cyrillic_zhe
        {U'\u0430', 0x6c1},   // Cyrillic_a
        {U'\u20ac', 0x20ac},  // EuroSign
        {U'\u03b1', 0x7e1},   // Greek_alpha
        {U'\u65e5', 0x10065e5},
        {U'\U0001F600', 0x101f600},
        {U'\ufdd0', 0x100fdd0},  // a noncharacter keeps its Unicode keysym
        {U'\x01', std::nullopt},
        {U'\x7f', std::nullopt},
        {U'\u0085', std::nullopt},
        {U'\n', std::nullopt},
        {0xd800, std::nullopt},
        {0x110000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(character_keysym(c.character), c.keysym) << std::hex << int(c.character);
    }
    EXPECT_EQ(stroke_keysym(TextStroke{NamedKey::enter, 0}), RETURN);
    EXPECT_EQ(stroke_keysym(TextStroke{NamedKey::tab, 0}), TAB);
    EXPECT_EQ(stroke_keysym(TextStroke{std::nullopt, U'\u20ac'}), 0x20acu);
    EXPECT_FALSE(stroke_keysym(TextStroke{NamedKey::f1, 0}));
}

TEST(X11KeyNames, KeysymsMapBackToCharacters) {
    EXPECT_EQ(character_of_keysym(0x6d6), U'\u0436');  // Cyrillic_zhe
    EXPECT_EQ(character_of_keysym(0x1000436), U'\u0436');
    EXPECT_EQ(character_of_keysym(0x20ac), U'\u20ac');  // EuroSign
    EXPECT_EQ(character_of_keysym(0xe9), U'\u00e9');
    EXPECT_FALSE(character_of_keysym(0xffb1).has_value());  // KP_1 depends on Num Lock
    EXPECT_FALSE(character_of_keysym(RETURN).has_value());
    EXPECT_FALSE(character_of_keysym(0xfe51).has_value());  // dead_acute
}

TEST(X11TypingPlan, TextBecomesOneKeysymPerCharacter) {
    EXPECT_EQ(keysyms_for_text(U"a\r\nb\rc\nd\te\x02"),
              (std::vector<Keysym>{0x61, RETURN, 0x62, RETURN, 0x63, RETURN, 0x64, TAB, 0x65}));
    EXPECT_EQ(keysyms_for_text(U"\u00e9\U0001F600\u0436"),
              (std::vector<Keysym>{0xe9, 0x101f600, 0x6d6}));  // Cyrillic_zhe
    EXPECT_TRUE(keysyms_for_text(U"").empty());
}

using Kind = TypingStep::Kind;

// The plan as text: "a" taps a, "[1]" installs batch 1.
std::string render(const TypingPlan& plan) {
    std::string out;
    for (const TypingStep& step : plan.steps) {
        out += step.kind == Kind::install ? "[" + std::to_string(step.batch) + "]"
                                          : std::string(1, static_cast<char>(step.keysym));
    }
    return out;
}

TEST(X11TypingPlan, MissingKeysymsAreBatchedByFirstUse) {
    const auto on_keymap = [](Keysym sym) { return sym >= 'a' && sym <= 'm'; };
    struct Case {
        std::string text;
        std::size_t spare;
        std::string steps;
        std::vector<std::string> batches;
    };
    const Case cases[] = {
        {"abc", 0, "abc", {}},
        {"axyaxz", 5, "[0]axyaxz", {"xyz"}},  // one batch, installed once, before any key
        {"xyzx", 2, "[0]xy[1]z[0]x", {"xy", "z"}},
        {"abxcyz", 2, "[0]abxcy[1]z", {"xy", "z"}},  // only the first batch moves ahead
        {"nopq", 1, "[0]n[1]o[2]p[3]q", {"n", "o", "p", "q"}},
    };
    for (const Case& c : cases) {
        const std::vector<Keysym> keysyms(c.text.begin(), c.text.end());
        const TypingPlan plan = plan_typing(keysyms, on_keymap, c.spare);
        std::vector<std::string> batches;
        for (const auto& batch : plan.batches)
            batches.emplace_back(batch.begin(), batch.end());
        EXPECT_EQ(batches, c.batches) << c.text;
        EXPECT_EQ(render(plan), c.steps) << c.text;
    }
}

TEST(X11TypingPlan, MissingKeysymWithoutSpareKeycodeFails) {
    const auto on_keymap = [](Keysym sym) { return sym == 'a'; };
    EXPECT_THROW(plan_typing({'a', 'b'}, on_keymap, 0), std::runtime_error);
    EXPECT_NO_THROW(plan_typing({'a', 'a'}, on_keymap, 0));
}

}  // namespace
}  // namespace tandrel::input::x11
