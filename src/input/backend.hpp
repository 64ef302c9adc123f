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

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/keys.hpp"

namespace tandrel::input {

// A key handed to the keyboard: a named key, or a character key, one Unicode code point as
// UTF-8 text with its case as received.
struct Key {
    std::optional<NamedKey> named_key;  // set for a named key
    std::string character;              // a character key's text

    static Key named(NamedKey key) { return Key{key, {}}; }
    static Key of_character(std::string utf8) { return Key{std::nullopt, std::move(utf8)}; }
    bool is_character() const { return !named_key; }
    // The identity name of a named key ("page_up"), or the character itself.
    std::string name() const { return named_key ? std::string(name_of(*named_key)) : character; }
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

struct Backend {
    std::string facility;  // the platform facility's name, shown in messages
    std::unique_ptr<Mouse> mouse;
    std::unique_ptr<Keyboard> keyboard;
    bool wayland_native = false;  // reaches native Wayland windows, not only XWayland ones
    // When set, the server calls it with true as the first phone connects and with false as
    // the last one goes, under its lock of the live connection set: it must return at once
    // and call nothing of the server. (macOS holds its App Nap activity meanwhile.)
    std::function<void(bool connected)> phone_presence;
};

// A backend of the facility `facility` from its mouse and keyboard.
std::unique_ptr<Backend> make_backend(std::string facility, std::unique_ptr<Mouse> mouse,
                                      std::unique_ptr<Keyboard> keyboard,
                                      bool wayland_native = false);

// The process-wide selection, made once by the run mode before the server starts.
std::shared_ptr<Backend> selected();
void select(std::shared_ptr<Backend> backend);

// Selects the recording backend; never fails.
std::shared_ptr<Backend> use_fake_input();

// The real backend cannot be used; what() is the explanation for standard error, whole lines
// each ending with a line break. The run mode writes it and ends with exit_status(): 1, or
// INPUT_DECLINED_STATUS when the user declined the desktop's remote-input dialog.
class InputUnavailable : public std::runtime_error {
  public:
    InputUnavailable(const std::string& why, int exit_status)
        : std::runtime_error(why), exit_status_(exit_status) {}
    int exit_status() const { return exit_status_; }

  private:
    int exit_status_;
};

// Selects the platform's real backend. Throws InputUnavailable, and selects nothing, when the
// facility is missing or cannot start. A backend may keep files of its own beside
// `state_file` (none when it is empty).
std::shared_ptr<Backend> use_real_input(const std::string& state_file = {});

}  // namespace tandrel::input
