// The X side of the browser tests and benchmark: a private Xvfb with real X clients on it,
// driven line by line over standard input, answering on standard output.
//
//   tandrel_x_probe [WIDTH HEIGHT]
//
// First line out: "display :N". Then one answer line per request line:
//   pointer                  -> "pointer X Y"
//   warp X Y                 -> "ok"
//   wait_pointer X Y         -> "pointer X Y" (once there, or what it is after 10 s)
//   state                    -> "state MASK"  (buttons and modifiers held now)
//   events N                 -> "events E ..." once N key/button events arrived (or 10 s):
//                               bp:<button> br:<button> kp:<keysym> kr:<keysym>
//   clear                    -> "ok" (forgets the events)
//   text_start               -> "ok" once a GTK text field has the focus
//   text_wait HEX            -> "text HEX": its text (UTF-8 in hex) once it is HEX, or after 10 s
//   text_stop                -> "ok"
//   motion_start             -> "ok": from now on every MotionNotify is kept with its time
//   motion_take              -> "motion T:X:Y ..." (steady-clock ns) and forgets them
//   quit
// A request that fails answers "error <text>".
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/x_clients.hpp"
#include "support/xvfb.hpp"

// X11's headers define macros such as None and Bool: they come last.
#include <X11/Xlib.h>
#include "support/x_event_recorder.hpp"

namespace {

using tandrel::test::TextField;
using tandrel::test::Toolkit;
using tandrel::test::XEventRecorder;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string keysym_name(unsigned long keysym) {
    const char* name = XKeysymToString(keysym);
    return name ? name : std::to_string(keysym);
}

// Every MotionNotify on the root window's pointer, stamped when read: an input-only window
// of its own over the whole screen, on a connection of its own.
class MotionWatch {
  public:
    explicit MotionWatch(const std::string& display) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) throw std::runtime_error("cannot open " + display);
        window_ = tandrel::test::full_screen_input_window(display_, PointerMotionMask);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~MotionWatch() {
        stop_ = true;
        thread_.join();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    std::string take() {
        std::lock_guard lock(mutex_);
        std::string out = "motion";
        for (const auto& m : seen_)
            out +=
                " " + std::to_string(m.ns) + ":" + std::to_string(m.x) + ":" + std::to_string(m.y);
        seen_.clear();
        return out;
    }

  private:
    struct Motion {
        long long ns;
        int x, y;
    };
    void run() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            if (XPending(display_) == 0 && poll(&fd, 1, 50) <= 0) continue;
            const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != MotionNotify) continue;
                std::lock_guard lock(mutex_);
                seen_.push_back({now, event.xmotion.x_root, event.xmotion.y_root});
            }
        }
    }
    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Motion> seen_;
    std::thread thread_;
};

std::string describe(const std::vector<XEventRecorder::Event>& events) {
    std::string out = "events";
    for (const auto& e : events) {
        switch (e.type) {
            case ButtonPress:
                out += " bp:" + std::to_string(e.detail);
                break;
            case ButtonRelease:
                out += " br:" + std::to_string(e.detail);
                break;
            case KeyPress:
                out += " kp:" + keysym_name(e.keysym);
                break;
            case KeyRelease:
                out += " kr:" + keysym_name(e.keysym);
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1280;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1024;
    try {
        tandrel::test::Xvfb xvfb(width, height);
        const std::string display = xvfb.display();
        std::cout << "display " << display << std::endl;
        auto recorder = std::make_unique<XEventRecorder>(display);
        std::unique_ptr<TextField> field;
        std::unique_ptr<MotionWatch> motion;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string verb;
            in >> verb;
            try {
                if (verb == "quit") break;
                if (verb == "pointer") {
                    const auto [x, y] = recorder->pointer();
                    std::cout << "pointer " << x << " " << y << std::endl;
                } else if (verb == "warp") {
                    int x = 0, y = 0;
                    in >> x >> y;
                    recorder->warp_pointer(x, y);
                    recorder->wait_for_pointer({x, y});
                    std::cout << "ok" << std::endl;
                } else if (verb == "wait_pointer") {
                    int x = 0, y = 0;
                    in >> x >> y;
                    const auto [px, py] = recorder->wait_for_pointer({x, y});
                    std::cout << "pointer " << px << " " << py << std::endl;
                } else if (verb == "state") {
                    std::cout << "state " << recorder->pointer_state() << std::endl;
                } else if (verb == "events") {
                    std::size_t count = 0;
                    in >> count;
                    std::cout << describe(recorder->wait_for_events(count)) << std::endl;
                } else if (verb == "clear") {
                    recorder->sync();
                    recorder->clear();
                    std::cout << "ok" << std::endl;
                } else if (verb == "text_start") {
                    field = std::make_unique<TextField>(Toolkit::gtk, display);
                    std::cout << "ok" << std::endl;
                } else if (verb == "text_wait") {
                    std::string expected;
                    in >> expected;
                    if (!field) throw std::runtime_error("no text field");
                    std::cout << "text " << hex(field->wait_for_text(unhex(expected))) << std::endl;
                } else if (verb == "text_stop") {
                    field.reset();
                    std::cout << "ok" << std::endl;
                } else if (verb == "motion_start") {
                    motion = std::make_unique<MotionWatch>(display);
                    std::cout << "ok" << std::endl;
                } else if (verb == "motion_take") {
                    if (!motion) throw std::runtime_error("no motion watch");
                    std::cout << motion->take() << std::endl;
                } else {
                    std::cout << "error unknown request " << verb << std::endl;
                }
            } catch (const std::exception& e) {
                std::cout << "error " << e.what() << std::endl;
            }
        }
        field.reset();
        motion.reset();
        recorder.reset();
    } catch (const std::exception& e) {
        std::cerr << "tandrel_x_probe: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
