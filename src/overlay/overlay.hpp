// The overlay slot as the server sees it: the controller that mirrors the phone's cursor glyph
// on the desktop. Installed only where a controller exists (macOS with real input).
#pragma once

#include "foundation/json.hpp"

namespace tandrel::overlay {

// The first argument that makes the program's own executable the overlay helper.
inline constexpr const char* HELPER_SENTINEL = "--__tandrel_cursor_overlay__";

class Overlay {
  public:
    virtual ~Overlay() = default;
    // Takes the phone's cursor settings; throws std::exception when they cannot be applied.
    virtual void apply(const json::Object& settings) = 0;
    // Hides the glyph and gives the system pointer back; called when the last phone leaves.
    virtual void deactivate() = 0;
    // Ends the helper process, if any.
    virtual void stop() = 0;
};

}  // namespace tandrel::overlay
