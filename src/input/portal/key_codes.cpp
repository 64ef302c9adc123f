#include "input/portal/key_codes.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace tandrel::input::portal {
namespace {

constexpr auto NAMED_KEYCODES = key_codes<int>({
    {NamedKey::cmd, KEY_LEFTMETA},
    {NamedKey::ctrl, KEY_LEFTCTRL},
    {NamedKey::alt, KEY_LEFTALT},
    {NamedKey::shift, KEY_LEFTSHIFT},
    {NamedKey::enter, KEY_ENTER},
    {NamedKey::esc, KEY_ESC},
    {NamedKey::tab, KEY_TAB},
    {NamedKey::space, KEY_SPACE},
    {NamedKey::backspace, KEY_BACKSPACE},
    {NamedKey::delete_key, KEY_DELETE},
    {NamedKey::up, KEY_UP},
    {NamedKey::down, KEY_DOWN},
    {NamedKey::left, KEY_LEFT},
    {NamedKey::right, KEY_RIGHT},
    {NamedKey::home, KEY_HOME},
    {NamedKey::end, KEY_END},
    {NamedKey::page_up, KEY_PAGEUP},
    {NamedKey::page_down, KEY_PAGEDOWN},
    {NamedKey::f1, KEY_F1},
    {NamedKey::f2, KEY_F2},
    {NamedKey::f3, KEY_F3},
    {NamedKey::f4, KEY_F4},
    {NamedKey::f5, KEY_F5},
    {NamedKey::f6, KEY_F6},
    {NamedKey::f7, KEY_F7},
    {NamedKey::f8, KEY_F8},
    {NamedKey::f9, KEY_F9},
    {NamedKey::f10, KEY_F10},
    {NamedKey::f11, KEY_F11},
    {NamedKey::f12, KEY_F12},
    {NamedKey::media_play_pause, KEY_PLAYPAUSE},
    {NamedKey::media_next, KEY_NEXTSONG},
    {NamedKey::media_previous, KEY_PREVIOUSSONG},
    {NamedKey::media_volume_up, KEY_VOLUMEUP},
    {NamedKey::media_volume_down, KEY_VOLUMEDOWN},
    {NamedKey::media_volume_mute, KEY_MUTE},
});

constexpr std::array<std::pair<std::string_view, int>, 3> BUTTONS{{
    {"left", BTN_LEFT},
    {"middle", BTN_MIDDLE},
    {"right", BTN_RIGHT},
}};

template <std::size_t N>
std::optional<int> look_up(const std::array<std::pair<std::string_view, int>, N>& table,
                           std::string_view name) {
    for (const auto& [entry, code] : table) {
        if (entry == name) return code;
    }
    return std::nullopt;
}

}  // namespace

int named_keycode(NamedKey key) {
    return NAMED_KEYCODES[index_of(key)];
}

std::optional<int> button_code(std::string_view name) {
    return look_up(BUTTONS, name);
}

}  // namespace tandrel::input::portal
