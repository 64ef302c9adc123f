// The keyboard through XTest, following the active layout.
//
// - A key (named or character) is pressed on the key that produces its keysym in the
//   active layout group, with the modifier keys its level needs (Shift, AltGr...) pressed
//   before it and released after it in reverse order. So ctrl + "z" uses whichever key
//   gives "z" on a German keyboard. A keysym the layout cannot produce is put on a spare
//   keycode for as long as the key is held (SpareKeyMapping), after the spare keycodes the
//   texts use have been emptied (which waits until clients have had time to read them).
// - Keys and modifiers are counted while held (HeldKeys): one shared by several held keys
//   goes down once and up with the last of them; a text typed meanwhile leaves held keys
//   alone. Pressing a key already held repeats it.
// - type(text): valid UTF-8 (std::invalid_argument otherwise); its strokes (text_strokes: a
//   line break is Return, a tab is Tab, other control characters are skipped) are pressed
//   and released in order, characters by their keysyms (character_keysym). Characters
//   missing from the layout are typed in batches through spare keycodes (SpareKeyMapping:
//   two per spare keycode, so 38 on a US layout under Xvfb), one keymap change per batch,
//   the first before any key of the text. The keysyms stay on the spare keycodes after
//   type() returns, for later texts, until the keycodes are needed for other keysyms or the
//   keyboard closes: a client that reads its key events late still finds the mapping they
//   were typed with. Every change of a keysym that was typed waits for the server and until
//   CLIENT_READ_HOLD (1 s) after the last press on the spare keycodes.
// - The layout is read afresh for every operation (about 0.1 ms on Xvfb), so a layout
//   switch applies at once. Lock states (Caps Lock, Num Lock) are not compensated, and a
//   modifier held by press() applies to typed text too.
// Every operation waits for the server and throws std::runtime_error on an X error; a
// character key that is not one character is std::invalid_argument.
// One keyboard operation runs at a time; the display lock is held only for each X call.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/backend.hpp"
#include "input/held_keys.hpp"
#include "input/x11/connection.hpp"
#include "input/x11/key_names.hpp"
#include "input/x11/keymap.hpp"
#include "input/x11/spare_key_mapping.hpp"

namespace tandrel::input::x11 {

class X11Keyboard final : public Keyboard {
  public:
    explicit X11Keyboard(std::shared_ptr<Connection> connection);
    ~X11Keyboard() override;

    void press(const Key& key) override;
    void release(const Key& key) override;
    void type(std::string_view text) override;

  private:
    struct Held {
        Stroke stroke;
        std::unique_ptr<SpareKeyMapping> spare;  // set when the keysym was put on a spare key
    };

    Keymap current_keymap();
    // The stroke of `sym` on the layout (under mutex_). A keysym an earlier text left on a
    // spare keycode is not the layout's: that keycode may change.
    std::optional<Stroke> layout_stroke(const Keymap& keymap, Keysym sym) const;
    // The spare keycodes typing may use with `keymap` (under mutex_): those of the mapping
    // still in place from an earlier text, else a new mapping on the keymap's free keycodes.
    SpareKeyMapping& typing_keys(const Keymap& keymap);
    // Empties the spare keycodes typing uses (once settled) and forgets them (under mutex_).
    void empty_typing_keys();
    void tap(Display* display, const Stroke& stroke);
    void hold_down(Display* display, unsigned keycode);
    void let_go(Display* display, unsigned keycode);

    std::shared_ptr<Connection> connection_;
    std::mutex mutex_;                              // one keyboard operation at a time
    std::map<std::string, Held> held_;              // by key identity
    HeldKeys<unsigned> held_keycodes_;              // keycodes held keys use
    std::unique_ptr<SpareKeyMapping> typing_keys_;  // while typed keysyms are installed
};

}  // namespace tandrel::input::x11
