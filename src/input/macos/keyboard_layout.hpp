// Which key of the keyboard layout produces a character: the reverse of the layout's
// key-to-character translation, so that a character key is pressed where the user's layout
// has it ("z" on a German keyboard is the key US keyboards label "y").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace tandrel::input::macos {

// A key of the layout and the modifier flags (FLAG_SHIFT, FLAG_OPTION) it needs.
struct KeyStroke {
    std::uint16_t key_code = 0;
    std::uint64_t flags = 0;
    bool operator==(const KeyStroke&) const = default;
};

// Modifier states as the layout translation takes them (the Carbon modifier bits shifted
// right by 8).
inline constexpr std::uint32_t LAYOUT_SHIFT = 0x02;
inline constexpr std::uint32_t LAYOUT_OPTION = 0x08;

// What the layout produces for a key code under a modifier state: UTF-16 text, empty for
// nothing and for a dead key (one that only prepares the next character).
using KeyTranslator = std::function<std::u16string(std::uint16_t key_code, std::uint32_t state)>;

class KeyboardLayout {
  public:
    KeyboardLayout() = default;

    // Asks `translate` about every key code below 128 but the keypad's, under no modifier,
    // Shift, Option and Shift+Option. A character found several ways keeps the first: fewest
    // modifiers, then lowest key code. Only single printable characters are kept.
    static KeyboardLayout from(const KeyTranslator& translate);

    std::optional<KeyStroke> find(char32_t character) const;
    bool empty() const { return keys_.empty(); }

    // The lowest key code outside the keypad that the layout gives no character (nothing, or
    // only U+0010, the function-key character) under any of the four modifier states and that does
    // nothing of its own (no modifier, F-key, arrow or input-mode key): the key typed text is
    // posted on, so that programs which translate key codes themselves see a key that produces
    // nothing. None when every key produces some character.
    std::optional<std::uint16_t> silent_key_code() const { return silent_key_; }

  private:
    std::unordered_map<char32_t, KeyStroke> keys_;
    std::optional<std::uint16_t> silent_key_;
};

}  // namespace tandrel::input::macos
