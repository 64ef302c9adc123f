// The overlay helper: the child process that keeps a transparent, click-through window centred
// on the system pointer, redraws the phone's cursor glyph in it 60 times a second while active
// and hides the system cursor meanwhile; it shows the cursor again and exits when its input
// ends. This is the helper's portable logic; the desktop behind it is a HelperPlatform (AppKit
// on macOS).
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "overlay/helper_state.hpp"

namespace tandrel::overlay {

// The helper's exit status when its GUI toolkit cannot be loaded.
inline constexpr int TOOLKIT_UNAVAILABLE_STATUS = 3;

// The tick's interval in seconds.
inline constexpr double TICK_SECONDS = 1.0 / 60.0;

// Every this many active ticks (half a second) the cursor hide is renewed: another program
// that changes the cursor shows it again.
inline constexpr int REHIDE_TICKS = 30;

// A point in global screen coordinates: origin at the bottom-left of the main screen, y upwards.
struct ScreenPoint {
    double x = 0;
    double y = 0;
};

// The GUI toolkit could not be loaded; `bridge` names the toolkit in the error line.
struct ToolkitUnavailable : std::runtime_error {
    ToolkitUnavailable(std::string bridge_name, const std::string& error)
        : std::runtime_error(error), bridge(std::move(bridge_name)) {}
    std::string bridge;
};

// What the helper needs of the desktop. Every call but those named otherwise comes from the
// main thread.
class HelperPlatform {
  public:
    virtual ~HelperPlatform() = default;

    // The application object, kept out of the Dock and the menu bar.
    virtual void start_application() = 0;
    // Asks the window server to honour this process's cursor hide while it is in the
    // background; writes its own error line to `err` when that fails.
    virtual void enable_background_cursor_hide(std::ostream& err) = 0;
    // Builds the hidden overlay window and its cursor view, which draws from `state`.
    virtual void create_window(const OverlayState& state) = 0;
    // Runs the run loop, calling `tick` every TICK_SECONDS, until the application terminates.
    virtual void run(const std::function<void()>& tick) = 0;
    // Asks the application to terminate; throws std::exception when it cannot.
    virtual void terminate() = 0;

    virtual bool window_visible() = 0;
    virtual void show_window() = 0;  // in front, without activating the helper
    virtual void hide_window() = 0;
    // Puts the window's bottom-left corner at `origin`.
    virtual void move_window(ScreenPoint origin) = 0;
    virtual ScreenPoint pointer_location() = 0;
    // Asks for the cursor view to be drawn at the next display pass.
    virtual void request_redraw() = 0;
    // Hides the system cursor on the main display once more; false when the call cannot be
    // made at all.
    virtual bool hide_cursor() = 0;
    // Undoes one hide; failures are ignored.
    virtual void show_cursor() = 0;
    // Holds or lets go of a user-initiated, latency-critical activity, so that App Nap does
    // not throttle the tick while a glyph is shown.
    virtual void hold_activity(bool held) = 0;
};

// The main-thread half of the helper: the tick and the cursor-hide bookkeeping, which keeps
// at most one hide of this process in force (renewed every REHIDE_TICKS active ticks by a show
// and a hide in the same tick), and the activity held while a glyph is shown.
class Helper {
  public:
    Helper(HelperPlatform& platform, const OverlayState& state,
           const std::atomic<bool>& should_quit);

    // One timer firing: shutdown once the input has ended; else follow the pointer and hide
    // the cursor while active, hide the window and show the cursor while inactive.
    void tick();
    // Shows the cursor again (when this process hides it); for the end of the run loop.
    void show_cursor();
    bool cursor_hidden() const { return cursor_hidden_; }

  private:
    void hide_cursor();
    void hold_activity(bool held);
    void shutdown();

    HelperPlatform& platform_;
    const OverlayState& state_;
    const std::atomic<bool>& should_quit_;
    bool cursor_hidden_ = false;
    int ticks_hidden_ = 0;  // active ticks since the hide was made or renewed
    bool activity_held_ = false;
};

// Writes "cursor_overlay: <bridge> unavailable: <error>" and a line end to `err`.
void report_toolkit_unavailable(const ToolkitUnavailable& error, std::ostream& err);

// Loads the GUI toolkit and returns the desktop behind it; throws ToolkitUnavailable (or ends
// the process with TOOLKIT_UNAVAILABLE_STATUS after reporting it).
using PlatformLoader = std::function<std::unique_ptr<HelperPlatform>()>;

// The helper's main: loads the toolkit (status 3 and one line on `err` when it cannot), starts
// the "stdin-reader" thread on `input`, runs the run loop and returns 0 when it ends.
int run_helper(const PlatformLoader& load, std::FILE* input, std::ostream& err);

// The entry point for the overlay sentinel: run_helper with this build's GUI toolkit on the
// process's standard input and error.
int helper_main();

}  // namespace tandrel::overlay
