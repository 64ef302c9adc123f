#include "input/macos/key_codes.hpp"

#include <cstddef>
#include <utility>

namespace tandrel::input::macos {
namespace {

// A named key is a key of the keyboard, pressed by its virtual key code, or a media key,
// posted as an auxiliary-key event with its value.
struct QuartzKey {
    bool media = false;
    std::uint16_t value = 0;
};

constexpr QuartzKey vk(std::uint16_t code) {
    return {false, code};
}

constexpr QuartzKey media(std::uint16_t value) {
    return {true, value};
}

// clang-format off
constexpr auto QUARTZ_KEYS = key_codes<QuartzKey>({
    {NamedKey::cmd, vk(0x37)}, {NamedKey::ctrl, vk(0x3B)}, {NamedKey::alt, vk(0x3A)},
    {NamedKey::shift, vk(0x38)},
    {NamedKey::enter, vk(0x24)}, {NamedKey::esc, vk(0x35)}, {NamedKey::tab, vk(0x30)},
    {NamedKey::space, vk(0x31)}, {NamedKey::backspace, vk(0x33)},
    {NamedKey::delete_key, vk(0x75)},
    {NamedKey::up, vk(0x7E)}, {NamedKey::down, vk(0x7D)}, {NamedKey::left, vk(0x7B)},
    {NamedKey::right, vk(0x7C)},
    {NamedKey::home, vk(0x73)}, {NamedKey::end, vk(0x77)}, {NamedKey::page_up, vk(0x74)},
    {NamedKey::page_down, vk(0x79)},
    {NamedKey::f1, vk(0x7A)}, {NamedKey::f2, vk(0x78)}, {NamedKey::f3, vk(0x63)},
    {NamedKey::f4, vk(0x76)}, {NamedKey::f5, vk(0x60)}, {NamedKey::f6, vk(0x61)},
    {NamedKey::f7, vk(0x62)}, {NamedKey::f8, vk(0x64)}, {NamedKey::f9, vk(0x65)},
    {NamedKey::f10, vk(0x6D)}, {NamedKey::f11, vk(0x67)}, {NamedKey::f12, vk(0x6F)},
    {NamedKey::media_play_pause, media(16)}, {NamedKey::media_next, media(17)},
    {NamedKey::media_previous, media(18)}, {NamedKey::media_volume_up, media(0)},
    {NamedKey::media_volume_down, media(1)}, {NamedKey::media_volume_mute, media(7)},
});

constexpr std::pair<NamedKey, std::uint64_t> MODIFIER_FLAGS[] = {
    {NamedKey::cmd, FLAG_COMMAND}, {NamedKey::ctrl, FLAG_CONTROL}, {NamedKey::alt, FLAG_OPTION},
    {NamedKey::shift, FLAG_SHIFT},
};

constexpr std::pair<std::string_view, std::uint32_t> MOUSE_BUTTONS[] = {
    {"left", 0}, {"right", 1}, {"middle", 2},
};
// clang-format on

template <class Name, class Value, std::size_t N>
std::optional<Value> find(const std::pair<Name, Value> (&table)[N], const Name& name) {
    for (const auto& [entry, value] : table) {
        if (entry == name) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> virtual_key_code(NamedKey key) {
    const QuartzKey found = QUARTZ_KEYS[index_of(key)];
    if (found.media) return std::nullopt;
    return found.value;
}

std::optional<std::uint64_t> modifier_flag(NamedKey key) {
    return find(MODIFIER_FLAGS, key);
}

std::optional<int> media_key_value(NamedKey key) {
    const QuartzKey found = QUARTZ_KEYS[index_of(key)];
    if (!found.media) return std::nullopt;
    return found.value;
}

long media_key_data1(int key_value, bool down) {
    return (static_cast<long>(key_value) << 16) | (static_cast<long>(down ? 0xa : 0xb) << 8);
}

unsigned long media_key_event_flags(bool down) {
    return down ? 0xa00 : 0xb00;
}

std::optional<std::uint32_t> mouse_button_number(std::string_view name) {
    return find(MOUSE_BUTTONS, name);
}

}  // namespace tandrel::input::macos
