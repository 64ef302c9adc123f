#include "input/typing.hpp"

#include <stdexcept>

#include "foundation/utf8.hpp"

namespace tandrel::input {
namespace {

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
}

}  // namespace

char32_t single_character(std::string_view utf8) {
    if (!utf8::is_valid(utf8) || utf8::length(utf8) != 1) {
        throw std::invalid_argument("a character key must be exactly one character");
    }
    return utf8::to_code_points(utf8).front();
}

std::optional<TextStroke> character_stroke(char32_t character) {
    if (character == U'\n' || character == U'\r') return TextStroke{NamedKey::enter, 0};
    if (character == U'\t') return TextStroke{NamedKey::tab, 0};
    if (is_control(character)) return std::nullopt;
    return TextStroke{std::nullopt, character};
}

std::vector<TextStroke> text_strokes(std::u32string_view text) {
    std::vector<TextStroke> strokes;
    strokes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
        if (auto stroke = character_stroke(text[i])) strokes.push_back(*stroke);
    }
    return strokes;
}

std::vector<TextStroke> text_strokes(std::string_view utf8) {
    if (!utf8::is_valid(utf8)) throw std::invalid_argument("text is not valid UTF-8");
    return text_strokes(utf8::to_code_points(utf8));
}

std::u16string utf16_of(char32_t cp) {
    if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
    const char32_t offset = cp - 0x10000;
    return {static_cast<char16_t>(0xD800 + (offset >> 10)),
            static_cast<char16_t>(0xDC00 + (offset & 0x3FF))};
}

std::u16string utf16_of(std::u32string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (const char32_t cp : text)
        units += utf16_of(cp);
    return units;
}

std::vector<TextChunk> utf16_chunks(const std::vector<TextStroke>& strokes, std::size_t max_units) {
    if (max_units < 2) throw std::invalid_argument("a chunk must hold a surrogate pair");
    std::vector<TextChunk> chunks;
    std::u16string chunk;
    const auto flush = [&] {
        if (!chunk.empty()) chunks.push_back(TextChunk{std::nullopt, std::move(chunk)});
        chunk.clear();
    };
    for (const TextStroke& stroke : strokes) {
        if (stroke.key) {
            flush();
            chunks.push_back(TextChunk{stroke.key, {}});
            continue;
        }
        const std::u16string units = utf16_of(stroke.character);
        if (chunk.size() + units.size() > max_units) flush();
        chunk += units;
    }
    flush();
    return chunks;
}

}  // namespace tandrel::input
