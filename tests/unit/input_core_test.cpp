// The portable input core every backend builds on: the named keys and the phone's names for
// them, the text-to-strokes rule, UTF-16 chunks and the held-key counter.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/backend.hpp"
#include "input/held_keys.hpp"
#include "input/keys.hpp"
#include "input/typing.hpp"

namespace tandrel::input {
namespace {

TEST(NamedKeys, ThirtySixKeysEachWithOneIdentityName) {
    std::set<std::string_view> names;
    for (const NamedKey key : ALL_NAMED_KEYS) {
        EXPECT_EQ(named_key_called(name_of(key)), key) << name_of(key);
        names.insert(name_of(key));
    }
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(name_of(NamedKey::page_up), "page_up");
    EXPECT_EQ(name_of(NamedKey::delete_key), "delete");
    for (const char* other : {"f13", "Enter", "pageup", "hyper", "a", ""})
        EXPECT_FALSE(named_key_called(other)) << other;
}

TEST(NamedKeys, ThePhoneHasFortyOneNamesForThem) {
    EXPECT_EQ(std::size(PHONE_KEY_NAMES), 41u);
    std::set<NamedKey> reached;
    for (const PhoneKeyName& entry : PHONE_KEY_NAMES) {
        EXPECT_EQ(phone_key(entry.name), entry.key) << entry.name;
        reached.insert(entry.key);
    }
    EXPECT_EQ(reached.size(), NAMED_KEY_COUNT) << "every key has a phone name";
    const std::pair<const char*, NamedKey> aliases[] = {
        {"command", NamedKey::cmd},        {"control", NamedKey::ctrl},
        {"option", NamedKey::alt},         {"return", NamedKey::enter},
        {"escape", NamedKey::esc},         {"pageup", NamedKey::page_up},
        {"pagedown", NamedKey::page_down}, {"delete", NamedKey::delete_key},
    };
    for (const auto& [name, key] : aliases)
        EXPECT_EQ(phone_key(name), key) << name;
    EXPECT_FALSE(phone_key("page_up")) << "the identity name is not a phone name";
    EXPECT_FALSE(phone_key("ENTER")) << "callers lower-case first";
}

TEST(NamedKeys, MediaActions) {
    const std::pair<const char*, NamedKey> actions[] = {
        {"play_pause", NamedKey::media_play_pause},   {"next", NamedKey::media_next},
        {"previous", NamedKey::media_previous},       {"volume_up", NamedKey::media_volume_up},
        {"volume_down", NamedKey::media_volume_down}, {"mute", NamedKey::media_volume_mute},
    };
    for (const auto& [action, key] : actions)
        EXPECT_EQ(media_action_key(action), key) << action;
    EXPECT_FALSE(media_action_key("media_next"));
    EXPECT_FALSE(media_action_key(""));
}

TEST(NamedKeys, KeysAreNamedOrCharactersAndNameThemselves) {
    EXPECT_EQ(Key::named(NamedKey::page_up).name(), "page_up");
    EXPECT_FALSE(Key::named(NamedKey::tab).is_character());
    EXPECT_EQ(Key::of_character("\u00e9").name(), "\u00e9");
    EXPECT_TRUE(Key::of_character("a").is_character());
    EXPECT_NE(Key::named(NamedKey::tab), Key::of_character("tab"));
    EXPECT_EQ(Key::named(NamedKey::f5), Key::named(NamedKey::f5));
}

TextStroke key(NamedKey named) {
    return TextStroke{named, 0};
}

TextStroke ch(char32_t c) {
    return TextStroke{std::nullopt, c};
}

TEST(TextStrokes, LineBreaksAreReturnTabsAreTabOtherControlsAreLeftOut) {
    EXPECT_EQ(
        text_strokes(U"a\r\nb\rc\nd\te\x02\x7f\u0085\u00a0\U0001F600"),
        (std::vector<TextStroke>{ch(U'a'), key(NamedKey::enter), ch(U'b'), key(NamedKey::enter),
                                 ch(U'c'), key(NamedKey::enter), ch(U'd'), key(NamedKey::tab),
                                 ch(U'e'), ch(U'\u00a0'), ch(U'\U0001F600')}));
    EXPECT_EQ(text_strokes(U"\n\r\r\n"),
              (std::vector<TextStroke>{key(NamedKey::enter), key(NamedKey::enter),
                                       key(NamedKey::enter)}));
    EXPECT_TRUE(text_strokes(U"").empty());
    EXPECT_EQ(text_strokes(std::string_view("h\xc3\xa9")),
              (std::vector<TextStroke>{ch(U'h'), ch(U'\u00e9')}));
    EXPECT_THROW(text_strokes(std::string_view("caf\xc3")), std::invalid_argument);
}

TEST(TextStrokes, ACharacterKeyIsOneCharacter) {
    EXPECT_EQ(single_character("\u0436"), U'\u0436');
    EXPECT_EQ(single_character("\U0001F600"), U'\U0001F600');
    for (const char* bad : {"", "ab", "\xff"})
        EXPECT_THROW(single_character(bad), std::invalid_argument) << bad;
    EXPECT_EQ(character_stroke(U'\n'), key(NamedKey::enter));
    EXPECT_EQ(character_stroke(U'\t'), key(NamedKey::tab));
    EXPECT_EQ(character_stroke(U'z'), ch(U'z'));
    EXPECT_FALSE(character_stroke(U'\x01'));
}

TEST(Utf16, SurrogatePairsBeyondTheBasicPlane) {
    EXPECT_EQ(utf16_of(U'a'), u"a");
    EXPECT_EQ(utf16_of(U'\uffff'), u"\uffff");
    EXPECT_EQ(utf16_of(U'\U0001F600'), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_of(U"a\u00e9\u4f60\U0001F600"), std::u16string(u"a\u00e9\u4f60\U0001F600"));
}

TEST(Utf16, ChunksKeepPairsTogetherAndKeysApart) {
    const std::vector<TextStroke> strokes = text_strokes(U"ab\U0001F600c\nde");
    EXPECT_EQ(utf16_chunks(strokes, 3), (std::vector<TextChunk>{{std::nullopt, u"ab"},
                                                                {std::nullopt, u"\U0001F600c"},
                                                                {NamedKey::enter, u""},
                                                                {std::nullopt, u"de"}}));
    EXPECT_EQ(utf16_chunks(strokes, 20), (std::vector<TextChunk>{{std::nullopt, u"ab\U0001F600c"},
                                                                 {NamedKey::enter, u""},
                                                                 {std::nullopt, u"de"}}));
    EXPECT_TRUE(utf16_chunks({}, 2).empty());
    EXPECT_THROW(utf16_chunks(strokes, 1), std::invalid_argument);
}

TEST(HeldKeys, SharedCodesGoDownWithTheFirstAndUpWithTheLast) {
    HeldKeys<int> held;
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(held.hold(7));
    EXPECT_FALSE(held.hold(7));
    EXPECT_TRUE(held.hold(3));
    EXPECT_EQ(held.codes(), (std::vector<int>{3, 7}));
    EXPECT_FALSE(held.let_go(7));
    EXPECT_TRUE(held.holds(7));
    EXPECT_TRUE(held.let_go(7));
    EXPECT_FALSE(held.holds(7));
    EXPECT_FALSE(held.let_go(7)) << "a code not held is left alone";
    EXPECT_FALSE(held.let_go(9));
    held.clear();
    EXPECT_TRUE(held.empty());
}

}  // namespace
}  // namespace tandrel::input
