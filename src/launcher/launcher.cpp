#include "launcher/launcher.hpp"

#include <algorithm>
#include <iostream>
#include <optional>

#include "foundation/logging.hpp"
#include "launcher/accessibility_gate.hpp"
#include "launcher/single_instance.hpp"
#include "overlay/helper.hpp"
#include "overlay/overlay.hpp"
#include "platform/files.hpp"
#include "platform/log_file.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "server/command_line.hpp"
#include "server/headless_run.hpp"
#include "tray/run_mode.hpp"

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

Mode launch_mode(const std::vector<std::string>& args, bool tray_facility) {
    if (!args.empty() && args.front() == overlay::HELPER_SENTINEL) return Mode::overlay_helper;
    return tray_facility ? Mode::tray : Mode::headless;
}

namespace {

// A later start: asks the running copy to show itself. Without an answer the copy that held
// the lock may just have ended; then this start takes its place (nothing returned).
std::optional<int> hand_over_to_running_copy(const RunFiles& files,
                                             std::unique_ptr<RunningCopy>& claimed) {
    switch (ask_running_copy(files.lock, 5.0)) {
        case Answer::shown:
            std::cerr << "Tandrel is already running; it was asked to show itself.\n";
            return 0;
        case Answer::starting:
            std::cerr << "Tandrel is already running and still starting.\n";
            return 0;
        case Answer::none:
            break;
    }
    claimed = RunningCopy::claim(files.lock);
    if (claimed) return std::nullopt;
    std::cerr << ALREADY_RUNNING_TITLE << ", but it did not answer.\n";
    show_already_running_dialog(platform::platform_identifier());
    return 0;
}

// Without a terminal the log goes to a file as well (only there when there is no standard
// error at all). Returns the file's path, or nothing when the log stays on standard error.
std::optional<std::string> send_log_to_file(const RunFiles& files) {
    const platform::StandardError kind = platform::standard_error_kind();
    if (kind == platform::StandardError::terminal) return std::nullopt;
    try {
        auto file = std::make_shared<platform::LogFile>(files.log);
        log::send_lines_to([file](std::string_view line) { file->write(line); },
                           kind == platform::StandardError::redirected);
    } catch (const platform::FileError& e) {
        log::server_log().warning("no log file: ", e.what());
        return std::nullopt;
    }
    return files.log;
}

}  // namespace

int run(std::vector<std::string> args, const Assembly& assembly) {
    const Mode mode = launch_mode(args, assembly.tray.has_value());
    // The overlay controller starts this executable as its helper; nothing else happens then.
    if (mode == Mode::overlay_helper) return overlay::helper_main();
    const server::ParseResult parsed = server::parse_command_line(with_state_file(std::move(args)));
    if (parsed.exit_now) {
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return parsed.exit_status;
    }
    const server::Options& options = parsed.options;
    if (options.install_autostart || options.uninstall_autostart)
        return server::run_autostart_action(options, assembly.components);

    server::OptionalComponents components = assembly.components;
    std::optional<tray::TrayComponents> tray = assembly.tray;
    std::unique_ptr<RunningCopy> running;
    const RunFiles files =
        run_files(options.state_file.empty() ? writable_state_file() : options.state_file);
    try {
        running = RunningCopy::claim(files.lock);
        if (!running) {
            if (const auto status = hand_over_to_running_copy(files, running)) return *status;
        }
    } catch (const platform::FileError& e) {
        log::server_log().warning("cannot make sure that one copy runs at a time: ", e.what());
    }
    if (running) {
        components.on_show_request = [copy = running.get()](std::function<void()> show) {
            copy->on_show_request(std::move(show));
        };
    }
    const auto log_file = send_log_to_file(files);
    if (log_file && tray) tray->menu.log_file = *log_file;

    // Only a start that serves asks for Accessibility.
    AccessibilityGate gate;
    gate.platform = assembly.platform;
    gate.probe = components.accessibility_probe;
    gate.prompt = components.prompt_accessibility;
    gate.run_and_wait = [](const std::vector<std::string>& argv) {
        platform::RunOptions run_options;
        run_options.out = platform::Output::discard;
        run_options.err = platform::Output::discard;
        platform::run_program(argv, run_options);
    };
    gate.open_pane = components.open_accessibility_pane;
    macos_accessibility_gate(gate);
    if (tray) return tray::run_tray(options, components, *tray);
    return server::run_headless(options, components);
}

}  // namespace tandrel::launcher
