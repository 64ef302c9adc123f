// The input backend: one mouse, one keyboard, and the key and button identities they accept.
//
// Contract for every implementation:
// - Every operation acts before it returns, and may throw std::exception on failure; callers
//   catch it (the pointer stream logs it, the control channel turns it into an error reply).
// - Operations are called concurrently: move/scroll from the datagram thread, everything
//   else from control-connection threads. Implementations serialise internally where the
//   platform needs it.
// - move/scroll take whole screen units: x to the right, y downward; scroll dy > 0 scrolls
//   the content down (towards the end of a page), dx > 0 to the right.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::input {

// A key handed to the keyboard: a named key ("enter", "page_up", "media_next", ...) or a
// character key, one Unicode code point as UTF-8 text, with its case as received.
struct Key {
    std::string name;
    bool character = false;

    static Key named(std::string name) { return Key{std::move(name), false}; }
    static Key of_character(std::string utf8) { return Key{std::move(utf8), true}; }
    bool operator==(const Key&) const = default;
};

// A mouse button: "left", "right" or "middle".
struct Button {
    std::string name;
    bool operator==(const Button&) const = default;
};

// Every backend limits each scroll axis of one call to this many steps (lines): the phone's
// datagram can carry any whole number.
inline constexpr int MAX_SCROLL_STEPS = 1000;

class Mouse {
  public:
    virtual ~Mouse() = default;
    virtual void move(int dx, int dy) = 0;
    virtual void scroll(int dx, int dy) = 0;
    // Clicks `count` (1..5) times in a row, as one multiple click.
    virtual void click(const Button& button, int count) = 0;
    virtual void press(const Button& button) = 0;
    virtual void release(const Button& button) = 0;
};

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    virtual void press(const Key& key) = 0;
    virtual void release(const Key& key) = 0;
    // Produces UTF-8 text (up to 4096 code points, any Unicode) in the focused window.
    virtual void type(std::string_view text) = 0;
};

// The names a backend knows. The recording backend knows every key name.
class Identities {
  public:
    virtual ~Identities() = default;
    virtual std::optional<Key> key(std::string_view name) const = 0;
    virtual std::optional<Button> button(std::string_view name) const = 0;
};

struct Backend {
    std::string facility;  // the platform facility's name, shown in messages
    std::unique_ptr<Mouse> mouse;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<Identities> identities;
    bool wayland_native = false;  // reaches native Wayland windows, not only XWayland ones
};

// Every named key a backend must provide.
inline constexpr std::string_view REQUIRED_KEYS[] = {"cmd",
                                                     "ctrl",
                                                     "alt",
                                                     "shift",
                                                     "enter",
                                                     "esc",
                                                     "tab",
                                                     "space",
                                                     "backspace",
                                                     "delete",
                                                     "up",
                                                     "down",
                                                     "left",
                                                     "right",
                                                     "home",
                                                     "end",
                                                     "page_up",
                                                     "page_down",
                                                     "f1",
                                                     "f2",
                                                     "f3",
                                                     "f4",
                                                     "f5",
                                                     "f6",
                                                     "f7",
                                                     "f8",
                                                     "f9",
                                                     "f10",
                                                     "f11",
                                                     "f12",
                                                     "media_play_pause",
                                                     "media_next",
                                                     "media_previous",
                                                     "media_volume_up",
                                                     "media_volume_down",
                                                     "media_volume_mute"};

// The process-wide selection, made once by the run mode before the server starts.
std::shared_ptr<Backend> selected();
void select(std::shared_ptr<Backend> backend);

// Selects the recording backend; never fails.
std::shared_ptr<Backend> use_fake_input();

// Selects the platform's real backend. When the facility is missing or cannot start, writes
// the explanation to standard error and ends the program with exit status 1, or
// INPUT_DECLINED_STATUS when the user declined the desktop's remote-input dialog. A backend may
// keep files of its own beside `state_file` (none when it is empty).
std::shared_ptr<Backend> use_real_input(const std::string& state_file = {});

}  // namespace tandrel::input
