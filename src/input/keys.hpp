// The named keys, defined once: their identity names, the phone's names for them, and the
// shape of the table in which every backend gives its code for each of them.
//
// A backend's table is built with key_codes(), which takes one entry per named key in the
// order of NamedKey: a key left out or out of place stops the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tandrel::input {

enum class NamedKey : std::uint8_t {
    cmd,  // Command on macOS, the Windows or Super key elsewhere
    ctrl,
    alt,
    shift,
    enter,
    esc,
    tab,
    space,
    backspace,
    delete_key,
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    media_play_pause,
    media_next,
    media_previous,
    media_volume_up,
    media_volume_down,
    media_volume_mute,
};

inline constexpr std::size_t NAMED_KEY_COUNT = 36;

// Every named key, in order.
inline constexpr std::array<NamedKey, NAMED_KEY_COUNT> ALL_NAMED_KEYS = [] {
    std::array<NamedKey, NAMED_KEY_COUNT> all{};
    for (std::size_t i = 0; i < NAMED_KEY_COUNT; ++i)
        all[i] = static_cast<NamedKey>(i);
    return all;
}();

// The identity name of each key, as the recording backend records it ("page_up").
// clang-format off
inline constexpr std::array<std::string_view, NAMED_KEY_COUNT> NAMED_KEY_NAMES{
    "cmd", "ctrl", "alt", "shift", "enter", "esc", "tab", "space", "backspace", "delete",
    "up", "down", "left", "right", "home", "end", "page_up", "page_down",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "media_play_pause", "media_next", "media_previous",
    "media_volume_up", "media_volume_down", "media_volume_mute",
};
// clang-format on

constexpr std::size_t index_of(NamedKey key) {
    return static_cast<std::size_t>(key);
}

constexpr std::string_view name_of(NamedKey key) {
    return NAMED_KEY_NAMES[index_of(key)];
}

// The key of an identity name ("page_up"); none for any other text.
std::optional<NamedKey> named_key_called(std::string_view identity_name);

// A name the phone uses for a key, lower case.
struct PhoneKeyName {
    std::string_view name;
    NamedKey key;
};

// The phone's key names: 41 names for the 36 keys.
// clang-format off
inline constexpr PhoneKeyName PHONE_KEY_NAMES[] = {
    {"cmd", NamedKey::cmd}, {"command", NamedKey::cmd},
    {"ctrl", NamedKey::ctrl}, {"control", NamedKey::ctrl},
    {"alt", NamedKey::alt}, {"option", NamedKey::alt},
    {"shift", NamedKey::shift},
    {"enter", NamedKey::enter}, {"return", NamedKey::enter},
    {"esc", NamedKey::esc}, {"escape", NamedKey::esc},
    {"tab", NamedKey::tab}, {"space", NamedKey::space},
    {"backspace", NamedKey::backspace}, {"delete", NamedKey::delete_key},
    {"up", NamedKey::up}, {"down", NamedKey::down},
    {"left", NamedKey::left}, {"right", NamedKey::right},
    {"home", NamedKey::home}, {"end", NamedKey::end},
    {"pageup", NamedKey::page_up}, {"pagedown", NamedKey::page_down},
    {"f1", NamedKey::f1}, {"f2", NamedKey::f2}, {"f3", NamedKey::f3}, {"f4", NamedKey::f4},
    {"f5", NamedKey::f5}, {"f6", NamedKey::f6}, {"f7", NamedKey::f7}, {"f8", NamedKey::f8},
    {"f9", NamedKey::f9}, {"f10", NamedKey::f10}, {"f11", NamedKey::f11},
    {"f12", NamedKey::f12},
    {"media_play_pause", NamedKey::media_play_pause}, {"media_next", NamedKey::media_next},
    {"media_previous", NamedKey::media_previous},
    {"media_volume_up", NamedKey::media_volume_up},
    {"media_volume_down", NamedKey::media_volume_down},
    {"media_volume_mute", NamedKey::media_volume_mute},
};

// The phone's media actions and the key each presses.
inline constexpr PhoneKeyName MEDIA_ACTIONS[] = {
    {"play_pause", NamedKey::media_play_pause}, {"next", NamedKey::media_next},
    {"previous", NamedKey::media_previous}, {"volume_up", NamedKey::media_volume_up},
    {"volume_down", NamedKey::media_volume_down}, {"mute", NamedKey::media_volume_mute},
};
// clang-format on

// The key the phone means by a lower-case name (PHONE_KEY_NAMES), or by a media action.
std::optional<NamedKey> phone_key(std::string_view lower_case_name);
std::optional<NamedKey> media_action_key(std::string_view lower_case_action);

// One backend's code for one key, as written in its table.
template <class Code>
struct KeyCodeEntry {
    NamedKey key;
    Code code;
};

// A backend's codes indexed by NamedKey. Takes exactly one entry per key, in the order of
// NamedKey; anything else does not compile.
template <class Code, std::size_t N>
consteval std::array<Code, NAMED_KEY_COUNT> key_codes(const KeyCodeEntry<Code> (&entries)[N]) {
    static_assert(N == NAMED_KEY_COUNT, "every named key needs exactly one code");
    std::array<Code, NAMED_KEY_COUNT> codes{};
    for (std::size_t i = 0; i < N; ++i) {
        if (index_of(entries[i].key) != i) throw "the entries must follow the order of NamedKey";
        codes[i] = entries[i].code;
    }
    return codes;
}

}  // namespace tandrel::input
