#include "launcher/launcher.hpp"

#include <algorithm>

#include "launcher/accessibility_gate.hpp"
#include "overlay/helper.hpp"
#include "overlay/overlay.hpp"
#include "permissions/permissions.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace tandrel::launcher {
namespace {

std::string join(const std::string& folder, const std::string& name) {
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    if (folder.empty() || folder.back() == '/' || folder.back() == separator) return folder + name;
    return folder + separator + name;
}

std::string base_directory() {
    const std::string platform = platform::platform_identifier();
    auto variable = [](const char* name) { return platform::get_env(name).value_or(""); };
    if (platform == "darwin")
        return join(join(platform::home_dir(), "Library"), "Application Support");
    if (platform.rfind("win", 0) == 0) {
        const std::string appdata = variable("APPDATA");
        return appdata.empty() ? platform::home_dir() : appdata;
    }
    const std::string state_home = variable("XDG_STATE_HOME");
    return state_home.empty() ? join(join(platform::home_dir(), ".local"), "state") : state_home;
}

}  // namespace

std::string writable_state_file() {
    std::string folder = join(base_directory(), APP_DIR_NAME);
    if (!platform::create_directories(folder)) folder = platform::home_dir();
    return join(folder, "server_state.json");
}

std::vector<std::string> with_state_file(std::vector<std::string> args) {
    for (const std::string& arg : args) {
        if (arg == "--state-file" || arg.rfind("--state-file=", 0) == 0) return args;
    }
    args.push_back("--state-file");
    args.push_back(writable_state_file());
    return args;
}

Mode launch_mode(const std::vector<std::string>& args, const std::string& platform,
                 bool tray_component) {
    (void)platform;  // the build's tray facility, not the platform's name, decides
    if (!args.empty() && args.front() == overlay::HELPER_SENTINEL) return Mode::overlay_helper;
    const bool headless_asked = std::find(args.begin(), args.end(), "--headless") != args.end();
    return tray_component && !headless_asked ? Mode::tray : Mode::headless;
}

int run(std::vector<std::string> args, const server::OptionalComponents& components,
        const tray::TrayComponents* tray) {
    const Mode mode = launch_mode(args, platform::platform_identifier(),
                                  tray != nullptr && tray->facility != nullptr);
    // The overlay controller starts this executable as its helper; nothing else happens then.
    if (mode == Mode::overlay_helper) return overlay::helper_main();
    args = with_state_file(std::move(args));
    AccessibilityGate gate;
    gate.platform = platform::platform_identifier();
    gate.probe = components.accessibility_probe;
    gate.prompt = &permissions::prompt_macos_accessibility;
    gate.run_and_wait = [](const std::vector<std::string>& argv) {
        platform::RunOptions options;
        options.out = platform::Output::discard;
        options.err = platform::Output::discard;
        platform::run_program(argv, options);
    };
    gate.open_pane = components.open_accessibility_pane;
    macos_accessibility_gate(gate);
    if (mode == Mode::tray) return tray::run_tray(args, components, *tray);
    return server::run_headless(args, components);
}

}  // namespace tandrel::launcher
