// The overlay helper's shared state and its input stream: the appearance settings and the
// active flag, changed by one overlay message per input line on the "stdin-reader" thread and
// read by the tick and the drawing on the main thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "foundation/json.hpp"

namespace tandrel::overlay {

// The canvas: the side of the square window and its view, and the anchor at its centre, which
// is kept on the pointer (points).
inline constexpr double CANVAS = 220.0;
inline constexpr double ANCHOR = CANVAS / 2;

// The appearance a fresh helper starts from: a 30-point arrow in 0xFF6C8CFF.
json::Object default_settings();

// The state behind one lock; each message is applied as one step, so a reader never sees half
// of one. Thread-safe.
class OverlayState {
  public:
    OverlayState();

    // Applies one overlay message: `active` (by its truth, null included) and then `settings`
    // (when it is an object, its non-null appearance keys over the current settings).
    void apply(const json::Object& message);

    bool active() const;
    // A copy of the settings; always holds the four appearance keys.
    json::Object settings() const;

  private:
    mutable std::mutex lock_;
    bool active_ = false;
    json::Object settings_;
};

// The truth of a JSON value: false, null, zero, empty text, an empty array and an empty
// object are false; everything else is true.
bool truth(const json::Value& value);

// Handles one input line: blank lines, lines that are not JSON (or not UTF-8) and values that
// are not objects are skipped silently. Returns whether a message was applied.
bool handle_line(OverlayState& state, std::string_view line);

// Reads `input` line by line until its end or a read error, applying each line as soon as it
// has arrived (a last line without a line end included), then sets `should_quit`.
void read_input(std::FILE* input, OverlayState& state, std::atomic<bool>& should_quit);

}  // namespace tandrel::overlay
