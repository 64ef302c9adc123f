// A test X client: a window covering the screen that holds the input focus and records, in
// order, the key and button events it receives. Key events are looked up the way an
// ordinary client does it: against its own copy of the keymap, refreshed whenever the
// server announces a mapping change.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tandrel::test {

// An input-only, override-redirect window over the whole default screen of `display`,
// selecting `event_mask`, mapped on top (not yet synced).
Window full_screen_input_window(Display* display, long event_mask);

class XEventRecorder {
  public:
    struct Event {
        int type = 0;              // KeyPress, KeyRelease, ButtonPress or ButtonRelease
        unsigned detail = 0;       // keycode or button number
        unsigned state = 0;        // modifier and button mask when it happened
        unsigned long keysym = 0;  // key events: as XLookupString reports it
        std::string text;          // key presses: as Xutf8LookupString reports it
    };

    static constexpr std::chrono::milliseconds WAIT{10000};

    // Connects to `display`, maps the window and waits until it has the focus.
    explicit XEventRecorder(const std::string& display);
    ~XEventRecorder();
    XEventRecorder(const XEventRecorder&) = delete;
    XEventRecorder& operator=(const XEventRecorder&) = delete;

    // The events so far, once there are at least `count` (or WAIT has passed).
    std::vector<Event> wait_for_events(std::size_t count);
    // The key press texts joined, once they equal `expected` (or WAIT has passed).
    std::string wait_for_text(const std::string& expected);
    // Returns once every event the server generated before this call has been recorded.
    void sync();
    // Forgets the events so far.
    void clear();
    // How many keyboard mapping changes the server announced until now (after a sync()).
    int mapping_changes();

    // Stops reading the window's connection until resume(): events wait unread on the socket,
    // as with a client that is busy or starved of processor time.
    void pause_reading() { paused_ = true; }
    void resume_reading() { paused_ = false; }

    // The pointer position on the screen; once it is `expected` (or WAIT has passed).
    std::pair<int, int> pointer();
    std::pair<int, int> wait_for_pointer(std::pair<int, int> expected);
    void warp_pointer(int x, int y);
    // The modifier and button mask of the pointer right now.
    unsigned pointer_state();
    // Keycodes the server reports down right now.
    std::vector<unsigned> keys_down();
    // The server's core keyboard mapping (keysyms of every keycode, every column).
    std::vector<unsigned long> keyboard_mapping();
    // The keycode of `keysym` in this client's view of the keymap (0 when none).
    unsigned keycode_of(unsigned long keysym);

  private:
    void open_input_method();
    void run();
    void handle(XEvent& event);
    template <class Done>
    void wait_until(Done done);

    Display* events_display_;  // the window's connection, read by the thread
    Display* query_display_;   // the test thread's connection
    Window window_ = 0;
    XIM input_method_ = nullptr;
    XIC input_context_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::atomic<int> mapping_changes_{0};
    long markers_sent_ = 0;
    long markers_seen_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::thread thread_;
};

}  // namespace tandrel::test
