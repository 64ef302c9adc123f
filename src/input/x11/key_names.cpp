#include "input/x11/key_names.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace tandrel::input::x11 {
namespace {

constexpr std::array<std::pair<std::string_view, Keysym>, 36> NAMED_KEYS{{
    {"cmd", XK_Super_L},
    {"ctrl", XK_Control_L},
    {"alt", XK_Alt_L},
    {"shift", XK_Shift_L},
    {"enter", XK_Return},
    {"esc", XK_Escape},
    {"tab", XK_Tab},
    {"space", XK_space},
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"up", XK_Up},
    {"down", XK_Down},
    {"left", XK_Left},
    {"right", XK_Right},
    {"home", XK_Home},
    {"end", XK_End},
    {"page_up", XK_Prior},
    {"page_down", XK_Next},
    {"f1", XK_F1},
    {"f2", XK_F2},
    {"f3", XK_F3},
    {"f4", XK_F4},
    {"f5", XK_F5},
    {"f6", XK_F6},
    {"f7", XK_F7},
    {"f8", XK_F8},
    {"f9", XK_F9},
    {"f10", XK_F10},
    {"f11", XK_F11},
    {"f12", XK_F12},
    {"media_play_pause", XF86XK_AudioPlay},
    {"media_next", XF86XK_AudioNext},
    {"media_previous", XF86XK_AudioPrev},
    {"media_volume_up", XF86XK_AudioRaiseVolume},
    {"media_volume_down", XF86XK_AudioLowerVolume},
    {"media_volume_mute", XF86XK_AudioMute},
}};

constexpr std::array<std::pair<std::string_view, unsigned>, 3> BUTTONS{{
    {"left", 1},
    {"middle", 2},
    {"right", 3},
}};

constexpr Keysym UNICODE_KEYSYM_BASE = 0x01000000;

bool is_unicode_keysym(Keysym sym) {
    return (sym & 0xff000000) == UNICODE_KEYSYM_BASE;
}

// Keypad, cursor, function, modifier and dead keys live at 0xfd00 and above; their
// character equivalents (a keypad "1", a Return "\r") depend on lock state or are not text.
bool is_text_keysym(Keysym sym) {
    return sym < 0xfd00 || is_unicode_keysym(sym);
}

}  // namespace

std::optional<Keysym> named_keysym(std::string_view name) {
    for (const auto& [key_name, sym] : NAMED_KEYS) {
        if (key_name == name) return sym;
    }
    return std::nullopt;
}

std::optional<unsigned> button_number(std::string_view name) {
    for (const auto& [button_name, number] : BUTTONS) {
        if (button_name == name) return number;
    }
    return std::nullopt;
}

std::optional<Keysym> keysym_for_character(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return std::nullopt;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
    if (cp < 0x100) return cp;
    return UNICODE_KEYSYM_BASE + cp;
}

std::optional<char32_t> character_of_keysym(Keysym sym) {
    if (!is_text_keysym(sym)) return std::nullopt;
    const auto cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    if (cp == 0) return std::nullopt;
    return static_cast<char32_t>(cp);
}

}  // namespace tandrel::input::x11
