// The keyboard through Quartz events.
//
// - Named keys are pressed by their virtual key codes. The modifier keys (cmd = Command, ctrl,
//   alt = Option, shift) post flags-changed events and, while held, set their flag on every
//   event of the keyboard and the mouse, so that cmd + "c" reaches applications as Command-C.
//   A modifier pressed twice counts twice (HeldKeys) and is let go with its last release.
// - A character key is pressed on the key that produces it on the keyboard layout read at
//   start, with the Shift or Option flag that its level needs. In a Command or Control chord a
//   character the layout lacks is looked up on the ASCII-capable layout, as the system does
//   for shortcuts (cmd + "c" on a Russian layout is the key of "c" on the Latin one). Any other
//   character the layout lacks is a key event carrying it as its Unicode string, on the
//   layout's silent key (KeyboardLayout::silent_key_code, else key code 0). Its release
//   matches its press.
// - Arrows, F-keys and the navigation keys carry the Fn and numeric-pad flags a Mac keyboard
//   sets on them (key_event_flags).
// - Media keys are system-defined auxiliary-key events (subtype 8), down on press and up on
//   release.
// - type(text): key events carrying Unicode strings, both down and up, in chunks of at most
//   20 UTF-16 units with surrogate pairs kept together; line breaks press Return and tabs
//   Tab (typing_plan), on the layout's silent key and without modifier flags: held modifiers
//   never turn typed text into shortcuts.
// - Secure keyboard input (a password field, Terminal's Secure Keyboard Entry) is a flag of
//   the whole system, on while any process holds it, and no documented call says which: keys
//   are posted all the same, with a warning in the log at most once a minute that the field
//   in front may not take them.
// A character key that is not one character, or invalid UTF-8, is std::invalid_argument; a
// failing event creation std::runtime_error.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "foundation/logging.hpp"
#include "input/backend.hpp"
#include "input/macos/quartz_input.hpp"

namespace tandrel::input::macos {

class QuartzKeyboard final : public Keyboard {
  public:
    explicit QuartzKeyboard(std::shared_ptr<QuartzInput> input);

    void press(const Key& key) override;
    void release(const Key& key) override;
    void type(std::string_view text) override;

  private:
    // How a character key was pressed, so that its release matches.
    struct CharacterStroke {
        std::uint16_t key_code = 0;
        std::uint64_t flags = 0;  // the level's Shift or Option
        std::u16string text;      // set when the layout lacks the character
    };

    void warn_under_secure_input() const;
    void press_named(NamedKey key, bool down);
    // Under input_->mutex: a chord's Command or Control is among the held flags.
    CharacterStroke character_stroke(const std::string& character) const;
    void post_character(const CharacterStroke& stroke, bool down);

    std::shared_ptr<QuartzInput> input_;
    std::map<std::string, CharacterStroke> held_characters_;  // guarded by input_->mutex
    mutable log::LineLimit secure_input_lines_{1, 60.0};
};

}  // namespace tandrel::input::macos
