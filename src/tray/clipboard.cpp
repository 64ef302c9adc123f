#include "tray/clipboard.hpp"

#include <exception>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "tray/tray_log.hpp"

namespace tandrel::tray {
namespace {

// Runs one clipboard command to its end, without a time limit; its exit status.
int run_copy(const std::vector<std::string>& argv, const std::string& text, bool quiet) {
    platform::RunOptions options;
    options.input = text;
    options.out = platform::Output::discard;
    options.err = quiet ? platform::Output::discard : platform::Output::inherit;
    return platform::run_program(argv, options).exit_status;
}

bool copy_on_linux(const std::string& text) {
    const std::vector<std::vector<std::string>> commands = {
        {"wl-copy"},
        {"xclip", "-selection", "clipboard"},
    };
    for (const auto& argv : commands) {
        try {
            if (run_copy(argv, text, true) == 0) return true;
        } catch (const platform::ProgramNotFound&) {
            // Not installed: the next one may be.
        }
    }
    return false;
}

std::string command_shell() {
    const std::string comspec = platform::get_env("COMSPEC").value_or("");
    return comspec.empty() ? "cmd.exe" : comspec;
}

}  // namespace

namespace detail {

bool copy_to_clipboard(const std::string& text, const std::string& platform) {
    try {
        if (platform == "darwin") return run_copy({"pbcopy"}, text, false) == 0;
        if (platform.rfind("win", 0) == 0)
            return run_copy({command_shell(), "/d", "/c", "clip"}, text, false) == 0;
        if (platform.rfind("linux", 0) == 0) return copy_on_linux(text);
    } catch (const std::exception& e) {
        tray_log().warning("clipboard copy failed: ", e.what());
    }
    return false;
}

}  // namespace detail

bool copy_to_clipboard(const std::string& text) {
    return detail::copy_to_clipboard(text, platform::platform_identifier());
}

}  // namespace tandrel::tray
