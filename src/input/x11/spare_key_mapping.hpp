// Keysyms put for a while on keycodes that carry nothing, to type characters the keymap
// cannot produce.
//
// X clients look key events up in their own copy of the keymap, which they refresh when the
// server announces a change. So a change is complete only once the server reports the new
// mapping (polled, not slept for), and a mapping whose keys were pressed is kept for
// CLIENT_REFRESH_HOLD before it is replaced or emptied, so that clients have looked those
// events up against it. Each change is a single XKEYBOARD request covering every keycode
// involved, so clients see one mapping change per batch of keysyms.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "input/x11/connection.hpp"
#include "input/x11/key_names.hpp"

namespace tandrel::input::x11 {

class SpareKeyMapping {
  public:
    static constexpr std::chrono::milliseconds CLIENT_REFRESH_HOLD{100};
    static constexpr std::chrono::milliseconds APPLY_TIMEOUT{2000};

    // `spare_keycodes` must carry nothing now; they are filled in this order.
    SpareKeyMapping(Connection& connection, std::vector<unsigned> spare_keycodes);
    // Empties the keycodes used, ignoring errors.
    ~SpareKeyMapping();
    SpareKeyMapping(const SpareKeyMapping&) = delete;
    SpareKeyMapping& operator=(const SpareKeyMapping&) = delete;

    std::size_t capacity() const { return spare_keycodes_.size(); }

    // Puts each keysym on its own spare keycode, at every level, replacing what this object
    // installed before, and returns once the server reports the new mapping. Throws
    // std::runtime_error when there are more keysyms than spare keycodes, on an X error,
    // or when the server does not report the change within APPLY_TIMEOUT.
    void install(const std::vector<Keysym>& keysyms);

    // The keycode carrying `sym` in the installed set.
    std::optional<unsigned> keycode_for(Keysym sym) const;

    // Empties the keycodes used since the last restore.
    void restore();

  private:
    void write(const std::vector<Keysym>& keysyms);
    bool reported(Display* display, const std::vector<Keysym>& keysyms) const;

    Connection& connection_;
    std::vector<unsigned> spare_keycodes_;
    std::vector<Keysym> installed_;  // installed_[i] is on spare_keycodes_[i]
    std::size_t used_count_ = 0;     // keycodes written since the last restore
};

}  // namespace tandrel::input::x11
