/*
 * Drives the overlay from a periodic tick on the main thread, while a detached reader thread feeds
 * it through the shared state and quit flag. run_helper loads the toolkit, creates the window,
 * starts the reader and then blocks in the run loop. Each tick compares the wanted state with what
 * Helper remembers and calls the platform for the cursor and the activity only on a change or a
 * renewal. Each way out of the run loop passes through show_cursor, which does nothing when no
 * hide is in force.
 */
#include "overlay/helper.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/system.hpp"

namespace tandrel::overlay {

Helper::Helper(HelperPlatform& platform, const OverlayState& state,
               const std::atomic<bool>& should_quit)
    : platform_(platform), state_(state), should_quit_(should_quit) {}

void Helper::tick() {
    if (should_quit_.load()) {
        shutdown();
        return;
    }
    if (!state_.active()) {
        if (platform_.window_visible()) platform_.hide_window();
        show_cursor();
        hold_activity(false);
        return;
    }
    hold_activity(true);
    const ScreenPoint pointer = platform_.pointer_location();
    // The origin is the window's corner, so half the canvas is subtracted: a pointer at (500, 400)
    // puts it at (390, 290). Moving before showing keeps the window from appearing at its old
    // place.
    platform_.move_window({pointer.x - ANCHOR, pointer.y - ANCHOR});
    if (!platform_.window_visible()) platform_.show_window();
    platform_.request_redraw();
    hide_cursor();
}

void Helper::hide_cursor() {
    if (cursor_hidden_) {
        // After a hide, 29 ticks return here and the 30th goes on to renew it.
        if (++ticks_hidden_ < REHIDE_TICKS) return;
        show_cursor();  // undone at once below, before anything is drawn
    }
    // A false result leaves the flag clear, so the next active tick tries again and no unmatched
    // show is issued.
    cursor_hidden_ = platform_.hide_cursor();
    ticks_hidden_ = 0;
}

void Helper::hold_activity(bool held) {
    if (activity_held_ == held) return;
    platform_.hold_activity(held);
    activity_held_ = held;
}

void Helper::show_cursor() {
    if (!cursor_hidden_) return;
    cursor_hidden_ = false;
    platform_.show_cursor();
}

void Helper::shutdown() {
    show_cursor();
    hold_activity(false);
    try {
        platform_.terminate();
    } catch (const std::exception&) {
        std::exit(0);
    }
}

void report_toolkit_unavailable(const ToolkitUnavailable& error, std::ostream& err) {
    err << "cursor_overlay: " << error.bridge << " unavailable: " << error.what() << "\n"
        << std::flush;
}

int run_helper(const PlatformLoader& load, std::FILE* input, std::ostream& err) {
    std::unique_ptr<HelperPlatform> platform;
    try {
        platform = load();
    } catch (const ToolkitUnavailable& error) {
        report_toolkit_unavailable(error, err);
        return TOOLKIT_UNAVAILABLE_STATUS;
    }
    platform->start_application();
    platform->enable_background_cursor_hide(err);

    // Shared with the reader thread, which is never joined: it ends with the process.
    auto state = std::make_shared<OverlayState>();
    auto should_quit = std::make_shared<std::atomic<bool>>(false);
    platform->create_window(*state);
    // The lambda copies both shared pointers, so the reader can still use them after run_helper
    // has returned.
    std::thread([input, state, should_quit] {
        platform::set_current_thread_name("stdin-reader");
        read_input(input, *state, *should_quit);
    }).detach();

    Helper helper(*platform, *state, *should_quit);
    try {
        platform->run([&helper] { helper.tick(); });
    } catch (...) {
        helper.show_cursor();
        throw;
    }
    helper.show_cursor();
    return 0;
}

}  // namespace tandrel::overlay
