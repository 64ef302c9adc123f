#include "support/x_clients.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// X11's headers define macros such as None and Bool: they come last.
#include <X11/Xlib.h>

namespace tandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* PYTHON = "/usr/bin/python3";  // Debian's, where PyQt5 and PyGObject live

std::string client_script() {
#ifdef TANDREL_TEXT_FIELD_CLIENT
    return TANDREL_TEXT_FIELD_CLIENT;
#else
    throw std::runtime_error("the text field client's path was not compiled in");
#endif
}

// Focuses `window` on `display` from a connection of our own, waiting until the server did it.
void focus_window(const std::string& display, unsigned long window) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) throw std::runtime_error("cannot open X display " + display);
    XRaiseWindow(connection, window);
    XSetInputFocus(connection, window, RevertToPointerRoot, CurrentTime);
    XSync(connection, False);
    XCloseDisplay(connection);
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<std::string> client_command(Toolkit toolkit, const std::string& report) {
    switch (toolkit) {
        case Toolkit::gtk:
            return {PYTHON, client_script(), "gtk", report};
        case Toolkit::qt:
            return {PYTHON, client_script(), "qt", report};
        case Toolkit::xterm:
            return {program_path("xterm"), "-u8", "-e", PYTHON, client_script(), "tty", report};
    }
    throw std::logic_error("unknown toolkit");
}

}  // namespace

std::string program_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(name + " is not installed (not found in PATH)");
}

const char* toolkit_name(Toolkit toolkit) {
    switch (toolkit) {
        case Toolkit::gtk:
            return "GTK";
        case Toolkit::qt:
            return "Qt";
        case Toolkit::xterm:
            return "xterm";
    }
    return "?";
}

TextField::TextField(Toolkit toolkit, const std::string& display)
    : display_(display), report_path_(dir_.file("report")) {
    { std::ofstream(report_path_).flush(); }
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ < 0 || inotify_add_watch(watch_fd_, report_path_.c_str(), IN_MODIFY) < 0) {
        throw std::runtime_error("cannot watch " + report_path_);
    }
    const std::vector<std::string> command = client_command(toolkit, report_path_);
    child_ = std::make_unique<testing::ChildProcess>(
        command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
        testing::ChildEnv{{{"DISPLAY", display}, {"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}},
                          {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"}});
    const auto deadline = Clock::now() + START_TIMEOUT;
    while (window_ == 0) {
        read_report();
        if (window_ != 0) break;
        if (Clock::now() > deadline || child_->wait_exit(0.0)) {
            throw std::runtime_error(std::string(toolkit_name(toolkit)) +
                                     " text field did not start: " + child_->err());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The toolkit maps its window a moment after reporting it; focus once it is viewable.
    while (true) {
        Display* connection = XOpenDisplay(display.c_str());
        XWindowAttributes attributes{};
        const bool viewable = connection != nullptr &&
                              XGetWindowAttributes(connection, window_, &attributes) != 0 &&
                              attributes.map_state == IsViewable;
        if (connection != nullptr) XCloseDisplay(connection);
        if (viewable) break;
        if (Clock::now() > deadline) throw std::runtime_error("the text field is never shown");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    focus();
    // Let the toolkit see the focus before anything is typed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TextField::~TextField() {
    child_.reset();
    if (watch_fd_ >= 0) close(watch_fd_);
}

void TextField::focus() {
    focus_window(display_, window_);
}

void TextField::read_report() {
    char events[4096];
    while (read(watch_fd_, events, sizeof events) > 0) {
    }
    std::ifstream in(report_path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(report_.size()));
    std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    report_ += more;
    // Whole lines only; a line still being written is read next time.
    std::size_t start = 0;
    for (std::size_t end; (end = report_.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(report_.substr(start, end - start));
        std::string kind, value;
        line >> kind >> value;
        if (kind == "window") window_ = std::stoul(value);
        if (kind == "text") text_ = from_hex(value);
    }
    report_.erase(0, start);
}

std::string TextField::text() {
    read_report();
    return text_;
}

std::string TextField::wait_for_text(const std::string& expected,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        read_report();
        if (text_ == expected || text_.size() > expected.size()) return text_;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return text_;
        pollfd ready{watch_fd_, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

Xev::Xev(const std::string& display) {
    // xev writes through stdio: line buffering makes every event visible at once.
    child_ = std::make_unique<testing::ChildProcess>(
        program_path("stdbuf"),
        std::vector<std::string>{"-oL", program_path("xev"), "-event", "keyboard"},
        testing::ChildEnv{{{"DISPLAY", display}}, {}});
    unsigned long window = 0;
    const auto deadline = Clock::now() + TextField::START_TIMEOUT;
    while (window == 0) {
        const std::string out = child_->out();
        const std::size_t at = out.find("Outer window is 0x");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            window = std::stoul(out.substr(at + 16), nullptr, 16);
            break;
        }
        if (Clock::now() > deadline || child_->wait_exit(0.0)) {
            throw std::runtime_error("xev did not start: " + child_->err());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    focus_window(display, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Xev::~Xev() = default;

std::vector<std::string> Xev::presses() const {
    static const std::set<std::string> modifiers{"Shift_L",          "Shift_R",    "Control_L",
                                                 "Control_R",        "Alt_L",      "Alt_R",
                                                 "ISO_Level3_Shift", "Mode_switch"};
    std::vector<std::string> names;
    std::istringstream out(child_->out());
    bool in_press = false;
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("KeyPress event", 0) == 0) in_press = true;
        if (line.rfind("KeyRelease event", 0) == 0) in_press = false;
        const std::size_t at = line.find("(keysym 0x");
        if (!in_press || at == std::string::npos) continue;
        const std::size_t comma = line.find(", ", at);
        const std::size_t close = line.find(')', at);
        if (comma == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(comma + 2, close - comma - 2);
        if (!modifiers.contains(name)) names.push_back(name);
        in_press = false;
    }
    return names;
}

std::vector<std::string> Xev::wait_for_presses(std::size_t count,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (presses().size() < count && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return presses();
}

}  // namespace tandrel::test
