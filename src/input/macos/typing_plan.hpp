// How a text is typed on macOS: key events carrying Unicode strings, which do not depend on
// the keyboard layout, with line breaks and tabs pressed as their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::input::macos {

// The most UTF-16 units one key event carries; the system ignores the rest of a longer string.
inline constexpr std::size_t MAX_UNITS_PER_EVENT = 20;

// One step of typing: either a key pressed and released (Return, Tab), or a down and up key
// event carrying `text`.
struct TypingStep {
    std::optional<std::uint16_t> key_code;
    std::u16string text;
    bool operator==(const TypingStep&) const = default;
};

// The steps that type valid UTF-8 `text`: its strokes (text_strokes: a line break is one
// Return, a tab is Tab, other control characters are skipped), runs of characters in chunks
// of at most `max_units` UTF-16 units, a surrogate pair never split (utf16_chunks). Throws
// std::invalid_argument for invalid UTF-8, or for `max_units` below 2.
std::vector<TypingStep> typing_plan(std::string_view text,
                                    std::size_t max_units = MAX_UNITS_PER_EVENT);

}  // namespace tandrel::input::macos
