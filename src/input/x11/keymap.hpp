// A snapshot of the server's keyboard mapping, read through XKEYBOARD: which key and which
// modifiers produce a keysym in the active layout group, which keys set each modifier, and
// which keycodes carry nothing (free for a temporary mapping).
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "input/x11/key_names.hpp"

namespace tandrel::input::x11 {

// One key with the modifier keys to hold while it is pressed.
struct Stroke {
    unsigned keycode = 0;
    std::vector<unsigned> modifier_keycodes;
};

class Keymap {
  public:
    // Reads the mapping and the active group. Throws std::runtime_error when the server does
    // not answer.
    static Keymap read(Display* display);

    // The key producing `sym` in the active group at the level needing the fewest
    // modifiers; a key producing the same character under another keysym (Cyrillic_zhe for
    // U+0436) counts too. Levels reached through Lock or through a modifier no key sets
    // (e.g. NumLock) are not used.
    std::optional<Stroke> stroke_for(Keysym sym) const;

    // Keycodes without any keysym or modifier, in ascending order.
    const std::vector<unsigned>& spare_keycodes() const { return spare_keycodes_; }

    // The key that sets the real modifier `mask` (ShiftMask...) while held, if any.
    std::optional<unsigned> modifier_key(unsigned mask) const;

  private:
    struct Entry {
        unsigned keycode;
        unsigned modifiers;  // real modifier mask
    };
    void add(Keysym sym, Entry entry);
    Stroke stroke_of(const Entry& entry) const;

    std::unordered_map<Keysym, Entry> by_keysym_;
    std::unordered_map<char32_t, Entry> by_character_;
    std::map<unsigned, unsigned> modifier_keys_;  // modifier bit -> keycode setting it
    std::vector<unsigned> spare_keycodes_;
};

}  // namespace tandrel::input::x11
