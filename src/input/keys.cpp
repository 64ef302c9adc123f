#include "input/keys.hpp"

namespace tandrel::input {
namespace {

template <std::size_t N>
std::optional<NamedKey> look_up(const PhoneKeyName (&table)[N], std::string_view name) {
    for (const PhoneKeyName& entry : table) {
        if (entry.name == name) return entry.key;
    }
    return std::nullopt;
}

}  // namespace

std::optional<NamedKey> named_key_called(std::string_view identity_name) {
    for (const NamedKey key : ALL_NAMED_KEYS) {
        if (name_of(key) == identity_name) return key;
    }
    return std::nullopt;
}

std::optional<NamedKey> phone_key(std::string_view lower_case_name) {
    return look_up(PHONE_KEY_NAMES, lower_case_name);
}

std::optional<NamedKey> media_action_key(std::string_view lower_case_action) {
    return look_up(MEDIA_ACTIONS, lower_case_action);
}

}  // namespace tandrel::input
