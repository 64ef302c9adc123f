#include "input/macos/keyboard_layout.hpp"

#include <algorithm>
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

// Key codes outside the keypad that do something of their own although the layout gives them
// no character: modifiers, Caps Lock and Fn, F1 to F20, the JIS input-mode keys, the
// contextual-menu key, Help, and the navigation keys and arrows.
bool has_a_function(std::uint16_t code) {
    constexpr std::uint16_t FUNCTION_KEYS[] = {
        0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x4F, 0x50, 0x5A, 0x60,
        0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6D, 0x6E, 0x6F, 0x71,
        0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E};
    return std::find(std::begin(FUNCTION_KEYS), std::end(FUNCTION_KEYS), code) !=
           std::end(FUNCTION_KEYS);
}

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

// Apple's layouts give the unassigned keys (and the function keys) U+0010, the control
// character of a function key, rather than nothing: such a key produces no text.
bool gives_nothing(const std::u16string& text) {
    return text.empty() || text == u"\u0010";
}

}  // namespace

KeyboardLayout KeyboardLayout::from(const KeyTranslator& translate) {
    KeyboardLayout layout;
    for (std::uint16_t code = 0; code < KEY_CODE_COUNT && !layout.silent_key_; ++code) {
        if ((code >= FIRST_KEYPAD_CODE && code <= LAST_KEYPAD_CODE) || has_a_function(code))
            continue;
        const bool silent = std::all_of(
            std::begin(MODIFIER_STATES), std::end(MODIFIER_STATES),
            [&](const auto& entry) { return gives_nothing(translate(code, entry.first)); });
        if (silent) layout.silent_key_ = code;
    }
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
