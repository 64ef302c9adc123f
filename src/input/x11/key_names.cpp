/*
 * Maps named keys and mouse buttons to X11 numbers through two constant tables, and turns keysyms
 * back into characters with libxkbcommon. The functions keep no state. The keymap code calls the
 * character conversion both when it indexes a layout and when it looks a keysym up, so both sides
 * agree on which keysyms mean the same character.
 */
#include "input/x11/key_names.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace tandrel::input::x11 {
namespace {

// named_keysym() indexes this table with index_of() and has no fallback, so a new NamedKey needs
// its entry here.
constexpr auto NAMED_KEYSYMS = key_codes<Keysym>({
    {NamedKey::cmd, XK_Super_L},
    {NamedKey::ctrl, XK_Control_L},
    {NamedKey::alt, XK_Alt_L},
    {NamedKey::shift, XK_Shift_L},
    {NamedKey::enter, XK_Return},
    {NamedKey::esc, XK_Escape},
    {NamedKey::tab, XK_Tab},
    {NamedKey::space, XK_space},
    {NamedKey::backspace, XK_BackSpace},
    {NamedKey::delete_key, XK_Delete},
    {NamedKey::up, XK_Up},
    {NamedKey::down, XK_Down},
    {NamedKey::left, XK_Left},
    {NamedKey::right, XK_Right},
    {NamedKey::home, XK_Home},
    {NamedKey::end, XK_End},
    {NamedKey::page_up, XK_Prior},
    {NamedKey::page_down, XK_Next},
    {NamedKey::f1, XK_F1},
    {NamedKey::f2, XK_F2},
    {NamedKey::f3, XK_F3},
    {NamedKey::f4, XK_F4},
    {NamedKey::f5, XK_F5},
    {NamedKey::f6, XK_F6},
    {NamedKey::f7, XK_F7},
    {NamedKey::f8, XK_F8},
    {NamedKey::f9, XK_F9},
    {NamedKey::f10, XK_F10},
    {NamedKey::f11, XK_F11},
    {NamedKey::f12, XK_F12},
    {NamedKey::media_play_pause, XF86XK_AudioPlay},
    {NamedKey::media_next, XF86XK_AudioNext},
    {NamedKey::media_previous, XF86XK_AudioPrev},
    {NamedKey::media_volume_up, XF86XK_AudioRaiseVolume},
    {NamedKey::media_volume_down, XF86XK_AudioLowerVolume},
    {NamedKey::media_volume_mute, XF86XK_AudioMute},
});

constexpr std::array<std::pair<std::string_view, unsigned>, 3> BUTTONS{{
    {"left", 1},
    {"middle", 2},
    {"right", 3},
}};

bool is_unicode_keysym(Keysym sym) {
    // A Unicode keysym is 0x01000000 plus the code point: U+0436 is 0x01000436, whose top byte is
    // 0x01.
    return (sym & 0xff000000) == 0x01000000;
}

// Keypad, cursor, function, modifier and dead keys live at 0xfd00 and above; their
// character equivalents (a keypad "1", a Return "\r") depend on lock state or are not text.
bool is_text_keysym(Keysym sym) {
    // The second test is needed because Unicode keysyms are numerically above 0xfd00 too; Return
    // (0xff0d) fails both tests.
    return sym < 0xfd00 || is_unicode_keysym(sym);
}

}  // namespace

Keysym named_keysym(NamedKey key) {
    return NAMED_KEYSYMS[index_of(key)];
}

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<unsigned> button_number(std::string_view name) {
    for (const auto& [button_name, number] : BUTTONS) {
        if (button_name == name) return number;
    }
    return std::nullopt;
}

std::optional<char32_t> character_of_keysym(Keysym sym) {
    if (!is_text_keysym(sym)) return std::nullopt;
    const auto cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    // libxkbcommon returns 0 for a keysym without a character, which also covers NoSymbol.
    if (cp == 0) return std::nullopt;
    return static_cast<char32_t>(cp);
}

}  // namespace tandrel::input::x11
