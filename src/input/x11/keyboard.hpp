// The keyboard through XTest, following the active layout.
//
// - A key (named or character) is pressed on the key that produces its keysym in the
//   active layout group, with the modifier keys its level needs (Shift, AltGr...) pressed
//   before it and released after it in reverse order. So ctrl + "z" uses whichever key
//   gives "z" on a German keyboard. A keysym the layout cannot produce is put on a spare
//   keycode for as long as the key is held (SpareKeyMapping), after the spare keycodes of
//   a recent text have been emptied (which waits for them to settle, at most 100 ms).
// - Keys and modifiers are counted while held: one shared by several held keys goes down
//   once and up with the last of them; a text typed meanwhile leaves held keys alone.
//   Pressing a key already held repeats it.
// - type(text): valid UTF-8 (std::invalid_argument otherwise); each character is pressed
//   and released in order (keysym_for_character: a line break is Return, a tab is Tab,
//   other control characters are skipped). Characters missing from the layout are typed in
//   batches through spare keycodes (SpareKeyMapping: two per spare keycode, so 38 on a US
//   layout under Xvfb), one keymap change per batch, the first before any key of the text.
//   type() returns once the keys are pressed: the keymap-restore thread empties the spare
//   keycodes CLIENT_REFRESH_HOLD (100 ms) after their last press, unless a text typed by
//   then still finds its characters there. Each further batch of one text waits until
//   CLIENT_REFRESH_HOLD after the previous batch's last press.
// - The layout is read afresh for every operation (about 0.1 ms on Xvfb), so a layout
//   switch applies at once. Lock states (Caps Lock, Num Lock) are not compensated, and a
//   modifier held by press() applies to typed text too.
// Every operation waits for the server and throws std::runtime_error on an X error; an
// unknown key name or a character key that is not one character is std::invalid_argument.
// One keyboard operation runs at a time; the display lock is held only for each X call.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/backend.hpp"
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
    // spare keycode is not the layout's: that keycode is emptied soon.
    std::optional<Stroke> layout_stroke(const Keymap& keymap, Keysym sym) const;
    // The spare keycodes typing may use with `keymap` (under mutex_): those of the mapping
    // still in place from an earlier text, else a new mapping on the keymap's free keycodes.
    SpareKeyMapping& typing_keys(const Keymap& keymap);
    void restore_when_settled();  // the keymap-restore thread
    // Empties the spare keycodes typing uses (once settled) and forgets them (under mutex_).
    void empty_typing_keys();
    void tap(Display* display, const Stroke& stroke);
    void hold_down(Display* display, unsigned keycode);
    void let_go(Display* display, unsigned keycode);

    std::shared_ptr<Connection> connection_;
    std::mutex mutex_;                              // one keyboard operation at a time
    std::map<std::string, Held> held_;              // by key identity
    std::map<unsigned, int> held_counts_;           // keycode -> held keys using it
    std::unique_ptr<SpareKeyMapping> typing_keys_;  // while typed keysyms are installed
    std::condition_variable restore_wake_;
    bool stopping_ = false;
    std::thread restorer_;  // started with the first text that needs spare keycodes
};

}  // namespace tandrel::input::x11
