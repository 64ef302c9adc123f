#include "input/macos/keyboard_layout.hpp"

#include <utility>

#include "input/macos/key_codes.hpp"

namespace tandrel::input::macos {
namespace {

constexpr std::uint16_t KEY_CODE_COUNT = 128;
constexpr std::uint16_t FIRST_KEYPAD_CODE = 0x41;  // keypad decimal point
constexpr std::uint16_t LAST_KEYPAD_CODE = 0x5C;   // keypad 9

constexpr std::pair<std::uint32_t, std::uint64_t> MODIFIER_STATES[] = {
    {0, 0},
    {LAYOUT_SHIFT, FLAG_SHIFT},
    {LAYOUT_OPTION, FLAG_OPTION},
    {LAYOUT_SHIFT | LAYOUT_OPTION, FLAG_SHIFT | FLAG_OPTION},
};

// The one printable character that `text` holds, if it holds exactly one.
std::optional<char32_t> single_character(const std::u16string& text) {
    char32_t cp = 0;
    if (text.size() == 1 && (text[0] < 0xD800 || text[0] > 0xDFFF)) {
        cp = text[0];
    } else if (text.size() == 2 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 &&
               text[1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t{text[0]} - 0xD800) << 10) + (char32_t{text[1]} - 0xDC00);
    } else {
        return std::nullopt;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xF700 && cp <= 0xF8FF)) {
        return std::nullopt;  // control characters, and the private function-key characters
    }
    return cp;
}

}  // namespace

KeyboardLayout KeyboardLayout::from(const KeyTranslator& translate) {
    KeyboardLayout layout;
    for (const auto& [state, flags] : MODIFIER_STATES) {
        for (std::uint16_t code = 0; code < KEY_CODE_COUNT; ++code) {
            if (code >= FIRST_KEYPAD_CODE && code <= LAST_KEYPAD_CODE) continue;
            if (auto cp = single_character(translate(code, state))) {
                layout.keys_.try_emplace(*cp, KeyStroke{code, flags});
            }
        }
    }
    return layout;
}

std::optional<KeyStroke> KeyboardLayout::find(char32_t character) const {
    auto it = keys_.find(character);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tandrel::input::macos
