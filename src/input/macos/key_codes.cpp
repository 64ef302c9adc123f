#include "input/macos/key_codes.hpp"

#include <cstddef>
#include <utility>

namespace tandrel::input::macos {
namespace {

// clang-format off
constexpr std::pair<std::string_view, std::uint16_t> VIRTUAL_KEY_CODES[] = {
    {"cmd", 0x37}, {"shift", 0x38}, {"alt", 0x3A}, {"ctrl", 0x3B},
    {"enter", 0x24}, {"esc", 0x35}, {"tab", 0x30}, {"space", 0x31},
    {"backspace", 0x33}, {"delete", 0x75},
    {"left", 0x7B}, {"right", 0x7C}, {"down", 0x7D}, {"up", 0x7E},
    {"home", 0x73}, {"end", 0x77}, {"page_up", 0x74}, {"page_down", 0x79},
    {"f1", 0x7A}, {"f2", 0x78}, {"f3", 0x63}, {"f4", 0x76}, {"f5", 0x60}, {"f6", 0x61},
    {"f7", 0x62}, {"f8", 0x64}, {"f9", 0x65}, {"f10", 0x6D}, {"f11", 0x67}, {"f12", 0x6F},
};

constexpr std::pair<std::string_view, std::uint64_t> MODIFIER_FLAGS[] = {
    {"cmd", FLAG_COMMAND}, {"ctrl", FLAG_CONTROL}, {"alt", FLAG_OPTION}, {"shift", FLAG_SHIFT},
};

constexpr std::pair<std::string_view, int> MEDIA_KEYS[] = {
    {"media_play_pause", 16}, {"media_next", 19}, {"media_previous", 20},
    {"media_volume_up", 0}, {"media_volume_down", 1}, {"media_volume_mute", 7},
};

constexpr std::pair<std::string_view, std::uint32_t> MOUSE_BUTTONS[] = {
    {"left", 0}, {"right", 1}, {"middle", 2},
};
// clang-format on

template <class Value, std::size_t N>
std::optional<Value> find(const std::pair<std::string_view, Value> (&table)[N],
                          std::string_view name) {
    for (const auto& [entry, value] : table) {
        if (entry == name) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> virtual_key_code(std::string_view name) {
    return find(VIRTUAL_KEY_CODES, name);
}

std::uint64_t key_event_flags(std::string_view name) {
    constexpr std::string_view ARROWS[] = {"left", "right", "up", "down"};
    constexpr std::string_view FUNCTION_KEYS[] = {"home", "end", "page_up", "page_down", "delete"};
    for (std::string_view arrow : ARROWS) {
        if (name == arrow) return FLAG_SECONDARY_FN | FLAG_NUMERIC_PAD;
    }
    for (std::string_view key : FUNCTION_KEYS) {
        if (name == key) return FLAG_SECONDARY_FN;
    }
    const bool f_key = name.size() >= 2 && name[0] == 'f' && name[1] >= '1' && name[1] <= '9' &&
                       virtual_key_code(name).has_value();
    return f_key ? FLAG_SECONDARY_FN : 0;
}

std::optional<std::uint64_t> modifier_flag(std::string_view name) {
    return find(MODIFIER_FLAGS, name);
}

std::optional<int> media_key_value(std::string_view name) {
    return find(MEDIA_KEYS, name);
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
