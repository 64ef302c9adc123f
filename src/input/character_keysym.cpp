#include "input/character_keysym.hpp"

#include <xkbcommon/xkbcommon.h>

namespace tandrel::input {
namespace {

constexpr std::uint32_t KEYSYM_RETURN = 0xff0d, KEYSYM_TAB = 0xff09;
constexpr std::uint32_t UNICODE_KEYSYM_BASE = 0x01000000;

}  // namespace

std::optional<std::uint32_t> character_keysym(char32_t cp) {
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    const bool not_a_character = cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff);
    if (control || not_a_character) return std::nullopt;
    const xkb_keysym_t legacy = xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
    // libxkbcommon has no keysym for noncharacters (U+FDD0, U+FFFE...); their Unicode keysym
    // still carries them.
    if (legacy == XKB_KEY_NoSymbol) return UNICODE_KEYSYM_BASE + static_cast<std::uint32_t>(cp);
    return legacy;
}

std::optional<std::uint32_t> stroke_keysym(const TextStroke& stroke) {
    if (stroke.key == NamedKey::enter) return KEYSYM_RETURN;
    if (stroke.key == NamedKey::tab) return KEYSYM_TAB;
    if (stroke.key) return std::nullopt;
    return character_keysym(stroke.character);
}

}  // namespace tandrel::input
