#include "support/wayland_stack.hpp"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tandrel::testing {
namespace {

constexpr const char* SOCKET_NAME = "wayland-tandrel";
constexpr const char* APPROVER = TANDREL_SOURCE_DIR "/tests/support/approve_portal_dialog.py";

bool executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

bool matches(const std::string& pattern) {
    glob_t found{};
    const bool any = glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void wait_until(const std::function<bool()>& done, double timeout, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::vector<std::string> missing_stack_programs(Desktop desktop) {
    std::vector<std::string> missing;
    const auto need = [&](bool present, const char* package) {
        if (!present) missing.push_back(package);
    };
    need(executable("/usr/bin/dbus-daemon"), "dbus-daemon");
    need(executable("/usr/libexec/xdg-desktop-portal"), "xdg-desktop-portal");
    need(executable("/usr/bin/wev"), "wev");
    if (desktop == Desktop::gnome) {
        need(executable("/usr/bin/mutter"), "mutter");
        need(executable("/usr/libexec/xdg-desktop-portal-gnome"), "xdg-desktop-portal-gnome");
        need(matches("/usr/lib/*/girepository-1.0/Atspi-2.0.typelib"), "gir1.2-atspi-2.0");
        need(executable("/usr/bin/python3"), "python3-gi");
    } else {
        need(executable("/usr/bin/kwin_wayland"), "kwin-wayland");
        need(matches("/usr/lib/*/libexec/xdg-desktop-portal-kde"), "xdg-desktop-portal-kde");
    }
    return missing;
}

WaylandStack::WaylandStack(Desktop desktop, const std::string& kde_layout)
    : desktop_(desktop), home_(runtime_.file("home")) {
    const std::string runtime = runtime_.path();
    std::filesystem::create_directories(home_ + "/.config");
    chmod(runtime.c_str(), 0700);
    env_.set = {{"XDG_RUNTIME_DIR", runtime},
                {"WAYLAND_DISPLAY", SOCKET_NAME},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", desktop == Desktop::gnome ? "GNOME" : "KDE"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"},
                {"HOME", home_},
                {"XDG_CONFIG_HOME", home_ + "/.config"},
                {"XDG_DATA_HOME", home_ + "/.local/share"},
                {"XDG_CACHE_HOME", home_ + "/.cache"},
                {"XDG_STATE_HOME", home_ + "/.local/state"}};
    env_.unset = {"DISPLAY", "TANDREL_FAKE_INPUT", "QT_QPA_PLATFORM"};
    if (!kde_layout.empty()) {
        std::ofstream(home_ + "/.config/kxkbrc")
            << "[Layout]\nLayoutList=" << kde_layout << "\nUse=true\n";
    }

    // The portals the bus starts inherit its environment: KDE's runs on Wayland.
    ChildEnv bus_env = env_;
    if (desktop == Desktop::kde) bus_env.set["QT_QPA_PLATFORM"] = "wayland";
    bus_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--address=" + env_.set["DBUS_SESSION_BUS_ADDRESS"],
                                 "--nofork", "--print-address=2"},
        bus_env);
    bus_->wait_for_err_line("unix:path=", 20);

    if (desktop == Desktop::gnome) {
        compositor_ = std::make_unique<ChildProcess>(
            "/usr/bin/mutter",
            std::vector<std::string>{"--headless", "--wayland", "--no-x11", "--wayland-display",
                                     SOCKET_NAME, "--virtual-monitor", "1280x800"},
            env_);
    } else {
        // The installed kwin_wayland carries a file capability that a container refuses to
        // run; a copy has none.
        const std::string kwin = runtime_.file("kwin_wayland");
        std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
        compositor_ = std::make_unique<ChildProcess>(
            kwin,
            std::vector<std::string>{"--virtual", "--width", "1280", "--height", "800", "--socket",
                                     SOCKET_NAME, "--no-lockscreen", "--no-global-shortcuts",
                                     "--no-kactivities"},
            env_);
    }
    const std::string socket = runtime + "/" + SOCKET_NAME;
    wait_until([&] { return access(socket.c_str(), F_OK) == 0 || compositor_->wait_exit(0); }, 30,
               "the compositor did not come up");
    if (compositor_->wait_exit(0)) {
        throw std::runtime_error("the compositor ended:\n" + compositor_->err());
    }
}

std::vector<long> WaylandStack::own_processes() const {
    const std::string mark = "XDG_RUNTIME_DIR=" + runtime_.path();
    std::vector<long> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environ = read_file(entry.path().string() + "/environ");
        std::size_t at = 0;
        while (at < environ.size()) {
            const std::size_t end = environ.find('\0', at);
            if (environ.compare(at, (end == std::string::npos ? environ.size() : end) - at, mark) ==
                0) {
                pids.push_back(std::stol(name));
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return pids;
}

// The processes of this stack whose program file is called `name`.
std::vector<long> WaylandStack::named(const std::string& name) const {
    std::vector<long> pids;
    for (const long pid : own_processes()) {
        const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string program = cmdline.substr(0, cmdline.find('\0'));
        if (std::filesystem::path(program).filename() == name) pids.push_back(pid);
    }
    return pids;
}

bool WaylandStack::running(const std::string& name) const {
    return !named(name).empty();
}

bool WaylandStack::terminate(const std::string& name) {
    const std::vector<long> pids = named(name);
    for (const long pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    return !pids.empty();
}

WaylandStack::~WaylandStack() {
    // The compositor and the bus last: the portals and clients end on their own then too.
    for (int round = 0; round < 2; ++round) {
        for (const long pid : own_processes())
            ::kill(static_cast<pid_t>(pid), round == 0 ? SIGTERM : SIGKILL);
        for (int i = 0; i < 40 && !own_processes().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The document portal's file system under the runtime folder goes with its process;
    // give fusermount a moment.
    for (int i = 0; i < 40; ++i) {
        struct stat doc {};
        if (stat(runtime_.file("doc").c_str(), &doc) != 0 || doc.st_dev != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

EventWindow::EventWindow(const WaylandStack& stack) : EventWindow(stack.env()) {}

EventWindow::EventWindow(const ChildEnv& session_env)
    : wev_("/usr/bin/stdbuf", {"-oL", "/usr/bin/wev"}, session_env) {
    wait_for("xdg_toplevel] configure: width: ", 0, 20);
}

std::size_t EventWindow::wait_for(const std::string& text, std::size_t from, double timeout) const {
    std::size_t found = std::string::npos;
    try {
        wait_until(
            [&] {
                found = output().find(text, from);
                return found != std::string::npos;
            },
            timeout, "");
    } catch (const std::runtime_error&) {
        const std::string out = output();
        throw std::runtime_error("wev showed no '" + text + "' in:\n" +
                                 out.substr(std::min(from, out.size())));
    }
    return found + text.size();
}

std::string EventWindow::settled_after(std::size_t from, double quiet, double timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::size_t seen = size();
    auto last_change = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (size() != seen) {
            seen = size();
            last_change = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_change >
                   std::chrono::duration<double>(quiet)) {
            break;
        }
    }
    const std::string out = output();
    return out.substr(std::min(from, out.size()));
}

DialogAnswer::DialogAnswer(const WaylandStack& stack, const std::string& answer, double timeout)
    : helper_("/usr/bin/python3", {APPROVER, answer, std::to_string(timeout)}, stack.env()) {}

bool DialogAnswer::answered(double timeout) {
    const auto status = helper_.wait_exit(timeout);
    return status && *status == 0;
}

}  // namespace tandrel::testing
