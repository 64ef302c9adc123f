#include "support/sway_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tandrel::testing {
namespace {

constexpr uid_t NOBODY = 65534;
constexpr const char* SOCKET_NAME = "wayland-1";

bool executable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> missing_sway_programs() {
    std::vector<std::string> missing;
    if (!executable("/usr/bin/sway")) missing.push_back("sway");
    if (!executable("/usr/bin/wev")) missing.push_back("wev");
    if (geteuid() == 0 && !executable("/usr/bin/setpriv")) missing.push_back("util-linux");
    return missing;
}

SwaySession::SwaySession() {
    const std::string runtime = runtime_.path();
    const std::string home = runtime_.file("home");
    std::filesystem::create_directories(home);
    write_text(runtime_.file("config"), "output HEADLESS-1 resolution 1280x720\n");
    const bool root = geteuid() == 0;
    if (root) {
        for (const std::string& path : {runtime, home, runtime_.file("config")}) {
            if (chown(path.c_str(), NOBODY, NOBODY) != 0) {
                throw std::runtime_error("cannot hand " + path + " to nobody");
            }
        }
    }
    chmod(runtime.c_str(), 0700);

    ChildEnv sway_env;
    sway_env.set = {{"XDG_RUNTIME_DIR", runtime}, {"HOME", home},
                    {"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"},
                    {"WLR_RENDERER", "pixman"},   {"XDG_CONFIG_HOME", home + "/.config"}};
    sway_env.unset = {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> args{"-c", runtime_.file("config")};
    std::string program = "/usr/bin/sway";
    if (root) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "/usr/bin/setpriv";
    }
    compositor_ = std::make_unique<ChildProcess>(program, args, sway_env);

    const std::string socket = runtime + "/" + SOCKET_NAME;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(socket.c_str(), F_OK) != 0) {
        if (compositor_->wait_exit(0)) {
            throw std::runtime_error("sway ended:\n" + compositor_->err());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("sway did not come up:\n" + compositor_->err());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    env_.set = {{"XDG_RUNTIME_DIR", runtime},
                {"WAYLAND_DISPLAY", SOCKET_NAME},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "sway"},
                {"HOME", home},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/no-bus"}};
    env_.unset = {"DISPLAY",
                  "TANDREL_FAKE_INPUT",
                  "XKB_DEFAULT_LAYOUT",
                  "XKB_DEFAULT_VARIANT",
                  "XKB_DEFAULT_OPTIONS",
                  "XKB_DEFAULT_MODEL",
                  "XKB_DEFAULT_RULES"};
}

void SwaySession::kill() {
    compositor_->signal(SIGKILL);
    compositor_->wait_exit(10);
}

SwaySession::~SwaySession() {
    if (running()) {
        compositor_->signal(SIGTERM);
        if (!compositor_->wait_exit(5)) kill();
    }
}

}  // namespace tandrel::testing
