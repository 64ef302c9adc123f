// The keymap this program uploads to the compositor's virtual keyboard: the session's layout
// unchanged, plus keysyms of its own on the layout's spare key codes (those that give no
// keysym), for characters the layout cannot produce.
//
// Every spare key code offers one slot, a key of a single level that no modifier changes.
// Keysyms stay in their slots until a slot is needed for another keysym ("kept until
// needed"): a text that uses characters typed before needs no new keymap. A slot is taken
// back from the keysym placed longest ago that is neither wanted now nor held. Key codes up
// to 255 come first, as X clients under XWayland cannot see higher ones.
//
// Pure text and libxkbcommon work, no Wayland calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tandrel::input::wlroots {

using Keysym = std::uint32_t;

class SpareKeymap {
  public:
    // `layout_text`: an XKB keymap in text form. At most `max_slots` spare key codes are used.
    // Throws std::runtime_error when libxkbcommon cannot read it.
    explicit SpareKeymap(const std::string& layout_text, std::size_t max_slots = 256);

    std::size_t capacity() const { return slots_.size(); }

    // Places every keysym of `wanted` (at most capacity() of them, none 0). Those placed
    // already stay where they are; the others take free slots, then the slots of keysyms
    // placed longest ago that are neither in `wanted` nor in `held`. Returns whether anything
    // changed (a new keymap is then due). Throws std::runtime_error when they do not fit.
    bool place(const std::vector<Keysym>& wanted, const std::unordered_set<Keysym>& held = {});

    // The XKB key code whose slot holds `sym`; none when it is not placed.
    std::optional<std::uint32_t> keycode_of(Keysym sym) const;

    // The layout with every placed keysym, as XKB keymap text.
    std::string text() const;
    // The layout's own keymap text (normalised by libxkbcommon).
    const std::string& layout_text() const { return layout_; }

  private:
    struct Slot {
        std::uint32_t keycode;
        std::string name;          // the key's name in the keymap
        bool named_in_layout;      // whether the layout names the key code already
        Keysym sym = 0;            // 0 when free
        std::uint64_t placed = 0;  // when the keysym was put there (a counter)
    };

    std::string layout_;
    std::vector<Slot> slots_;
    std::uint64_t placements_ = 0;
};

}  // namespace tandrel::input::wlroots
