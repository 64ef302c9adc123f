// Keysyms put on keycodes that carry nothing, to type characters the keymap cannot produce.
//
// X clients look key events up in their own copy of the keymap, which they fetch again when
// they read the server's announcement of a change, at the time they get round to it; a client
// that reads a key event after the keycode was changed again translates it with the new
// mapping and types the wrong character, or none. A busy client can be seconds behind. So a
// keysym stays where it is until its slot is needed for another one (or the owner empties the
// keycodes, as when it closes), and even then the change waits for a round trip to the server
// (every key pressed so far is then on its way to the clients) and until CLIENT_READ_HOLD
// after the last press. A change is complete only once the server reports the new mapping
// (polled, not slept for). Each change is a single XKEYBOARD request covering every keycode
// involved, so clients see one mapping change per batch of keysyms.
//
// Every spare keycode offers one slot: its only level, which no modifier changes. Given the
// Shift key, it offers a second slot too, its Shift level, used only once every first slot is
// taken (a Shift held meanwhile by the user would turn a first slot into the second).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "input/x11/connection.hpp"
#include "input/x11/key_names.hpp"
#include "input/x11/keymap.hpp"

namespace tandrel::input::x11 {

class SpareKeyMapping {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds CLIENT_READ_HOLD{1000};
    static constexpr std::chrono::milliseconds APPLY_TIMEOUT{2000};

    // `spare_keycodes` must carry nothing now. `shift_keycode`: the key setting Shift, to
    // offer second slots; none for one slot per keycode.
    SpareKeyMapping(Connection& connection, std::vector<unsigned> spare_keycodes,
                    std::optional<unsigned> shift_keycode = std::nullopt);
    // Empties the keycodes used (restore()), ignoring errors.
    ~SpareKeyMapping();
    SpareKeyMapping(const SpareKeyMapping&) = delete;
    SpareKeyMapping& operator=(const SpareKeyMapping&) = delete;

    std::size_t capacity() const { return slots_.size(); }
    bool owns(unsigned keycode) const;

    // Makes every keysym of `keysyms` available. Those installed already stay where they are;
    // the others take the free slots first, then slots holding keysyms not in `keysyms`,
    // which first waits for the server and until settled(). Changes nothing when all are there
    // already; otherwise returns once the server reports the new mapping. Throws std::runtime_error
    // when there are more keysyms than slots, on an X error, or when the server does not report the
    // change within APPLY_TIMEOUT.
    void install(const std::vector<Keysym>& keysyms);

    // The key, with Shift for a second slot, producing `sym` in the installed set.
    std::optional<Stroke> stroke_for(Keysym sym) const;

    // Notes that keys of the installed set have just been pressed.
    void used();
    // CLIENT_READ_HOLD after the last press or change: from then on nothing is waited for.
    Clock::time_point settled() const { return last_used_ + CLIENT_READ_HOLD; }
    // Whether any keysym is installed, that is whether restore() has anything to do.
    bool installed_any() const;

    // Whether the server still shows what this object installed; false once another program
    // replaced the keymap (a layout switch), after which forget() is the way out.
    bool intact();
    // Gives up the keycodes without touching the keymap.
    void forget();

    // Empties the keycodes used, waiting as install() does before it replaces a keysym.
    void restore();

  private:
    unsigned keycode_of(std::size_t slot) const { return spare_keycodes_[slot % keycodes()]; }
    std::size_t keycodes() const { return spare_keycodes_.size(); }
    void write(const std::vector<Keysym>& wanted);
    // Whether the server shows `wanted` on the keycodes `which` (one round trip).
    bool shows(Display* display, const std::vector<Keysym>& wanted,
               const std::vector<unsigned>& which) const;

    Connection& connection_;
    std::vector<unsigned> spare_keycodes_;
    std::optional<unsigned> shift_keycode_;
    std::vector<Keysym> slots_;  // NoSymbol where free; slot i is on keycode_of(i)
    Clock::time_point last_used_{};
};

}  // namespace tandrel::input::x11
