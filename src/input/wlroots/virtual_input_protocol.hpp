// The client side of the two Wayland protocols through which wlroots compositors (sway,
// Hyprland, river, labwc, Wayfire) let a client act as a pointer and a keyboard:
// zwlr_virtual_pointer_manager_v1 and zwp_virtual_keyboard_manager_v1. Only the requests this
// program sends are described; neither protocol has events. Written from the protocols'
// message lists: each request's opcode is its place in the list, and its signature gives the
// argument types (u unsigned, i signed, f 24.8 fixed point, h file descriptor, o object,
// ? nullable, n a new object).
#pragma once

#include <wayland-client.h>

#include <cstdint>

namespace tandrel::input::wlroots {

inline constexpr const char* POINTER_MANAGER = "zwlr_virtual_pointer_manager_v1";
inline constexpr const char* KEYBOARD_MANAGER = "zwp_virtual_keyboard_manager_v1";

extern const wl_interface virtual_pointer_manager_interface;
extern const wl_interface virtual_pointer_interface;
extern const wl_interface virtual_keyboard_manager_interface;
extern const wl_interface virtual_keyboard_interface;

// Request opcodes.
namespace pointer_manager {
inline constexpr std::uint32_t CREATE_VIRTUAL_POINTER = 0;  // (seat ?o, id n)
inline constexpr std::uint32_t DESTROY = 1;
}  // namespace pointer_manager

namespace pointer {
inline constexpr std::uint32_t MOTION = 0;  // (time u, dx f, dy f)
inline constexpr std::uint32_t BUTTON = 2;  // (time u, button u, state u)
inline constexpr std::uint32_t FRAME = 4;
inline constexpr std::uint32_t AXIS_SOURCE = 5;    // (source u)
inline constexpr std::uint32_t AXIS_DISCRETE = 7;  // (time u, axis u, value f, discrete i)
inline constexpr std::uint32_t DESTROY = 8;
// Values of wl_pointer's enums, which the protocol reuses.
inline constexpr std::uint32_t BUTTON_RELEASED = 0, BUTTON_PRESSED = 1;
inline constexpr std::uint32_t AXIS_VERTICAL = 0, AXIS_HORIZONTAL = 1;
inline constexpr std::uint32_t SOURCE_WHEEL = 0;
}  // namespace pointer

namespace keyboard_manager {
inline constexpr std::uint32_t CREATE_VIRTUAL_KEYBOARD = 0;  // (seat o, id n)
}  // namespace keyboard_manager

namespace keyboard {
inline constexpr std::uint32_t KEYMAP = 0;     // (format u, fd h, size u)
inline constexpr std::uint32_t KEY = 1;        // (time u, key u, state u): an evdev key code
inline constexpr std::uint32_t MODIFIERS = 2;  // (depressed u, latched u, locked u, group u)
inline constexpr std::uint32_t DESTROY = 3;
inline constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;
inline constexpr std::uint32_t KEY_RELEASED = 0, KEY_PRESSED = 1;
}  // namespace keyboard

}  // namespace tandrel::input::wlroots
