#include "input/macos/key_codes.hpp"

#include <cstddef>
#include <utility>

namespace tandrel::input::macos {
namespace {

// A named key is a key of the keyboard, pressed by its virtual key code with the flags the
// keyboard sets on its events, or a media key, posted as an auxiliary-key event with its value.
struct QuartzKey {
    bool media = false;
    std::uint16_t value = 0;
    std::uint64_t flags = 0;
};

constexpr QuartzKey vk(std::uint16_t code, std::uint64_t flags = 0) {
    return {false, code, flags};
}

constexpr QuartzKey media(std::uint16_t value) {
    return {true, value, 0};
}

constexpr std::uint64_t FN = FLAG_SECONDARY_FN;
constexpr std::uint64_t ARROW = FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD;

// clang-format off
constexpr auto QUARTZ_KEYS = key_codes<QuartzKey>({
    {NamedKey::cmd, vk(0x37)}, {NamedKey::ctrl, vk(0x3B)}, {NamedKey::alt, vk(0x3A)},
    {NamedKey::shift, vk(0x38)},
    {NamedKey::enter, vk(0x24)}, {NamedKey::esc, vk(0x35)}, {NamedKey::tab, vk(0x30)},
    {NamedKey::space, vk(0x31)}, {NamedKey::backspace, vk(0x33)},
    {NamedKey::delete_key, vk(0x75, FN)},
    {NamedKey::up, vk(0x7E, ARROW)}, {NamedKey::down, vk(0x7D, ARROW)},
    {NamedKey::left, vk(0x7B, ARROW)}, {NamedKey::right, vk(0x7C, ARROW)},
    {NamedKey::home, vk(0x73, FN)}, {NamedKey::end, vk(0x77, FN)},
    {NamedKey::page_up, vk(0x74, FN)}, {NamedKey::page_down, vk(0x79, FN)},
    {NamedKey::f1, vk(0x7A, FN)}, {NamedKey::f2, vk(0x78, FN)}, {NamedKey::f3, vk(0x63, FN)},
    {NamedKey::f4, vk(0x76, FN)}, {NamedKey::f5, vk(0x60, FN)}, {NamedKey::f6, vk(0x61, FN)},
    {NamedKey::f7, vk(0x62, FN)}, {NamedKey::f8, vk(0x64, FN)}, {NamedKey::f9, vk(0x65, FN)},
    {NamedKey::f10, vk(0x6D, FN)}, {NamedKey::f11, vk(0x67, FN)}, {NamedKey::f12, vk(0x6F, FN)},
    {NamedKey::media_play_pause, media(16)}, {NamedKey::media_next, media(19)},
    {NamedKey::media_previous, media(20)}, {NamedKey::media_volume_up, media(0)},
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

std::uint64_t key_event_flags(NamedKey key) {
    return QUARTZ_KEYS[index_of(key)].flags;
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
