#include "input/portal/key_codes.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace tandrel::input::portal {
namespace {

constexpr std::array<std::pair<std::string_view, int>, 36> NAMED_KEYS{{
    {"cmd", KEY_LEFTMETA},
    {"ctrl", KEY_LEFTCTRL},
    {"alt", KEY_LEFTALT},
    {"shift", KEY_LEFTSHIFT},
    {"enter", KEY_ENTER},
    {"esc", KEY_ESC},
    {"tab", KEY_TAB},
    {"space", KEY_SPACE},
    {"backspace", KEY_BACKSPACE},
    {"delete", KEY_DELETE},
    {"up", KEY_UP},
    {"down", KEY_DOWN},
    {"left", KEY_LEFT},
    {"right", KEY_RIGHT},
    {"home", KEY_HOME},
    {"end", KEY_END},
    {"page_up", KEY_PAGEUP},
    {"page_down", KEY_PAGEDOWN},
    {"f1", KEY_F1},
    {"f2", KEY_F2},
    {"f3", KEY_F3},
    {"f4", KEY_F4},
    {"f5", KEY_F5},
    {"f6", KEY_F6},
    {"f7", KEY_F7},
    {"f8", KEY_F8},
    {"f9", KEY_F9},
    {"f10", KEY_F10},
    {"f11", KEY_F11},
    {"f12", KEY_F12},
    {"media_play_pause", KEY_PLAYPAUSE},
    {"media_next", KEY_NEXTSONG},
    {"media_previous", KEY_PREVIOUSSONG},
    {"media_volume_up", KEY_VOLUMEUP},
    {"media_volume_down", KEY_VOLUMEDOWN},
    {"media_volume_mute", KEY_MUTE},
}};

constexpr std::array<std::pair<std::string_view, int>, 3> BUTTONS{{
    {"left", BTN_LEFT},
    {"middle", BTN_MIDDLE},
    {"right", BTN_RIGHT},
}};

constexpr std::uint32_t KEYSYM_RETURN = 0xff0d, KEYSYM_TAB = 0xff09;
constexpr std::uint32_t UNICODE_KEYSYM_BASE = 0x01000000;

template <std::size_t N>
std::optional<int> look_up(const std::array<std::pair<std::string_view, int>, N>& table,
                           std::string_view name) {
    for (const auto& [entry, code] : table) {
        if (entry == name) return code;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> named_keycode(std::string_view name) {
    return look_up(NAMED_KEYS, name);
}

std::optional<int> button_code(std::string_view name) {
    return look_up(BUTTONS, name);
}

std::optional<std::uint32_t> character_keysym(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return KEYSYM_RETURN;
        case U'\t':
            return KEYSYM_TAB;
        default:
            break;
    }
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    const bool not_a_character = cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff);
    if (control || not_a_character) return std::nullopt;
    if (cp < 0x100) return static_cast<std::uint32_t>(cp);
    return UNICODE_KEYSYM_BASE + static_cast<std::uint32_t>(cp);
}

}  // namespace tandrel::input::portal
