#include "input/macos/typing_plan.hpp"

#include <stdexcept>

#include "foundation/utf8.hpp"
#include "input/macos/key_codes.hpp"

namespace tandrel::input::macos {

std::u16string utf16_of(char32_t cp) {
    if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
    const char32_t offset = cp - 0x10000;
    return {static_cast<char16_t>(0xD800 + (offset >> 10)),
            static_cast<char16_t>(0xDC00 + (offset & 0x3FF))};
}

std::vector<TypingStep> typing_plan(std::string_view text, std::size_t max_units) {
    if (!utf8::is_valid(text)) throw std::invalid_argument("text is not valid UTF-8");
    if (max_units < 2) throw std::invalid_argument("a chunk must hold a surrogate pair");
    std::vector<TypingStep> steps;
    std::u16string chunk;
    auto flush = [&] {
        if (!chunk.empty()) steps.push_back(TypingStep{std::nullopt, std::move(chunk)});
        chunk.clear();
    };
    auto press = [&](std::string_view key) {
        flush();
        steps.push_back(TypingStep{virtual_key_code(key), {}});
    };
    const std::u32string code_points = utf8::to_code_points(text);
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const char32_t cp = code_points[i];
        if (cp == U'\r' && i + 1 < code_points.size() && code_points[i + 1] == U'\n') continue;
        if (cp == U'\n' || cp == U'\r') {
            press("enter");
        } else if (cp == U'\t') {
            press("tab");
        } else if (cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0)) {
            const std::u16string units = utf16_of(cp);
            if (chunk.size() + units.size() > max_units) flush();
            chunk += units;
        }
    }
    flush();
    return steps;
}

}  // namespace tandrel::input::macos
