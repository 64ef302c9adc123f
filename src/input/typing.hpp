// How text becomes key strokes, for every backend: a line break ("\n", "\r", or "\r\n" as one)
// is the Return key, a tab is the Tab key, other C0 and C1 control characters are left out,
// and every other character is typed as itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/keys.hpp"

namespace tandrel::input {

// One stroke of a text: a named key (enter or tab), or a character.
struct TextStroke {
    std::optional<NamedKey> key;
    char32_t character = 0;  // when there is no key
    bool operator==(const TextStroke&) const = default;
};

std::vector<TextStroke> text_strokes(std::u32string_view text);
// The same for UTF-8 text; throws std::invalid_argument when it is not valid UTF-8.
std::vector<TextStroke> text_strokes(std::string_view utf8);

// The one code point of a character key's UTF-8 text; throws std::invalid_argument when the
// text is not exactly one character.
char32_t single_character(std::string_view utf8);

// The stroke of one character key: Return for a line break, Tab for a tab, the character
// itself otherwise; none for the other control characters.
std::optional<TextStroke> character_stroke(char32_t character);

// The UTF-16 form of one code point (two units beyond U+FFFF) and of several.
std::u16string utf16_of(char32_t cp);
std::u16string utf16_of(std::u32string_view text);

// A run of text for a facility that carries text as UTF-16 strings: a named key (enter or
// tab), or characters of at most a given number of UTF-16 units.
struct TextChunk {
    std::optional<NamedKey> key;
    std::u16string text;  // when there is no key
    bool operator==(const TextChunk&) const = default;
};

// The strokes with consecutive characters joined into chunks of at most `max_units` units
// (at least 2), never splitting a surrogate pair.
std::vector<TextChunk> utf16_chunks(const std::vector<TextStroke>& strokes, std::size_t max_units);

}  // namespace tandrel::input
