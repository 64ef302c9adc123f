#include "platform/clipboard.hpp"

#include "platform/macos_tools.hpp"
#include "platform/system.hpp"

namespace tandrel::platform {
namespace {

// Runs one clipboard command to its end; its exit status.
int run_copy(const std::vector<std::string>& argv, const std::string& text,
             const ClipboardOptions& options, bool quiet) {
    RunOptions run;
    run.input = text;
    run.timeout_seconds = options.time_limit_s;
    run.out = Output::discard;
    run.err = quiet ? Output::discard : Output::inherit;
    return options.run(argv, run).exit_status;
}

bool copy_on_linux(const std::string& text, const ClipboardOptions& options) {
    const std::vector<std::vector<std::string>> commands = {
        {"wl-copy"},
        {"xclip", "-selection", "clipboard"},
    };
    for (const auto& argv : commands) {
        try {
            if (run_copy(argv, text, options, true) == 0) return true;
        } catch (const ProgramNotFound&) {
            // Not installed: the next one may be.
        }
    }
    return false;
}

std::string command_shell() {
    const std::string comspec = get_env("COMSPEC").value_or("");
    return comspec.empty() ? "cmd.exe" : comspec;
}

}  // namespace

bool copy_to_clipboard(const std::string& text, const std::string& platform,
                       const ClipboardOptions& options) {
    const bool quiet = !options.show_errors;
    if (platform == "darwin")
        return run_copy({macos_tool(MacosTool::pbcopy)}, text, options, quiet) == 0;
    if (platform.rfind("win", 0) == 0)
        return run_copy({command_shell(), "/d", "/c", "clip"}, text, options, quiet) == 0;
    if (platform.rfind("linux", 0) == 0) return copy_on_linux(text, options);
    return false;
}

}  // namespace tandrel::platform
