// Real X clients that typed text is checked in, each a child process on a given display:
// - TextField: one text field of a toolkit (a GTK 3 entry, a Qt 5 line edit through PyQt5, or
//   xterm in raw mode), reporting everything typed into it;
// - Xev: xev, a plain Xlib client that reads the keymap only when it first needs it,
//   reporting the keysym of every key press but those of modifier keys.
// Each window gets the input focus when the client is ready.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::test {

// The full path of program `name` found through PATH (ChildProcess does not search it);
// throws std::runtime_error when there is none.
std::string program_path(const std::string& name);

enum class Toolkit { gtk, qt, xterm };
const char* toolkit_name(Toolkit toolkit);  // "GTK", "Qt", "xterm"

class TextField {
  public:
    static constexpr std::chrono::milliseconds START_TIMEOUT{20000};

    // Starts the client and returns once its window exists and has the input focus. Throws
    // std::runtime_error when it does not come up.
    TextField(Toolkit toolkit, const std::string& display);
    ~TextField();
    TextField(const TextField&) = delete;
    TextField& operator=(const TextField&) = delete;

    // Gives the window the input focus again (after another window took it).
    void focus();
    // Everything typed so far, as UTF-8.
    std::string text();
    // Returns the text once it equals `expected`, or whatever arrived when `timeout` passes
    // first (or once the text is longer than `expected` and can no longer become it).
    std::string wait_for_text(const std::string& expected,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    void read_report();

    std::string display_;
    testing::TempDir dir_;
    std::string report_path_;
    std::unique_ptr<testing::ChildProcess> child_;
    unsigned long window_ = 0;
    int watch_fd_ = -1;   // inotify on the report file
    std::string report_;  // the report file's content so far
    std::string text_;    // the last text reported
};

class Xev {
  public:
    // Starts xev and returns once its window exists and has the input focus.
    explicit Xev(const std::string& display);
    ~Xev();
    Xev(const Xev&) = delete;
    Xev& operator=(const Xev&) = delete;

    // The keysym names of the key presses so far ("A", "eacute", "NoSymbol"...), once there are
    // at least `count` (or `timeout` passed).
    std::vector<std::string> wait_for_presses(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    std::vector<std::string> presses() const;

    std::unique_ptr<testing::ChildProcess> child_;
};

}  // namespace tandrel::test
