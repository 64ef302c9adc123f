#include "input/wlroots/virtual_input_protocol.hpp"

namespace tandrel::input::wlroots {
namespace {

// The argument types of each request, for the arguments that are objects; nullptr elsewhere.
const wl_interface* pointer_manager_create_types[] = {&wl_seat_interface,
                                                      &virtual_pointer_interface};
const wl_interface* keyboard_manager_create_types[] = {&wl_seat_interface,
                                                       &virtual_keyboard_interface};
const wl_interface* no_objects[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", pointer_manager_create_types},
    {"destroy", "", no_objects},
};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_objects},   {"motion_absolute", "uuuuu", no_objects},
    {"button", "uuu", no_objects},   {"axis", "uuf", no_objects},
    {"frame", "", no_objects},       {"axis_source", "u", no_objects},
    {"axis_stop", "uu", no_objects}, {"axis_discrete", "uufi", no_objects},
    {"destroy", "", no_objects},
};

const wl_message keyboard_manager_requests[] = {
    {"create_virtual_keyboard", "on", keyboard_manager_create_types},
};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_objects},
    {"key", "uuu", no_objects},
    {"modifiers", "uuuu", no_objects},
    {"destroy", "", no_objects},
};

template <std::size_t N>
constexpr int count(const wl_message (&)[N]) {
    return static_cast<int>(N);
}

}  // namespace

const wl_interface virtual_pointer_manager_interface = {
    POINTER_MANAGER, 1, count(pointer_manager_requests), pointer_manager_requests, 0, nullptr};
const wl_interface virtual_pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, count(pointer_requests), pointer_requests, 0, nullptr};
const wl_interface virtual_keyboard_manager_interface = {
    KEYBOARD_MANAGER, 1, count(keyboard_manager_requests), keyboard_manager_requests, 0, nullptr};
const wl_interface virtual_keyboard_interface = {
    "zwp_virtual_keyboard_v1", 1, count(keyboard_requests), keyboard_requests, 0, nullptr};

}  // namespace tandrel::input::wlroots
