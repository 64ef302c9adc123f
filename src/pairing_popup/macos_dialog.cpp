// macOS: `display dialog` through osascript, the clipboard through pbcopy.
#include "foundation/strings.hpp"
#include "foundation/utf8.hpp"
#include "pairing_popup/dialogs.hpp"
#include "pairing_popup/text.hpp"
#include "platform/clipboard.hpp"
#include "platform/macos_tools.hpp"

namespace tandrel::pairing_popup::detail {
namespace {

std::string limit_text(double seconds) {
    return cat("timed out after ", static_cast<long long>(seconds), " seconds");
}

void copy_to_clipboard(const std::string& text, const DialogEnv& env) {
    platform::ClipboardOptions options;
    options.run = env.run;
    options.time_limit_s = env.clipboard_time_limit_s;
    options.show_errors = false;
    try {
        platform::copy_to_clipboard(text, "darwin", options);
    } catch (const platform::ProgramNotFound&) {
        // the clipboard stays as it was
    }
}

}  // namespace

void show_macos(const std::string& code, const std::string& message, const std::string& title,
                const DialogEnv& env) {
    platform::RunOptions options;
    options.timeout_seconds = env.dialog_time_limit_s;
    options.cancel = env.close;
    platform::RunResult result;
    try {
        result = env.run({platform::macos_tool(platform::MacosTool::osascript), "-e",
                          macos_dialog_script(message, title)},
                         options);
    } catch (const platform::ProgramNotFound& e) {
        env.logger->info("pairing popup (macOS) unavailable: ", e.what());
        return;
    }
    if (result.cancelled) return;  // closed from here: nothing to report
    if (result.timed_out) {
        env.logger->info("pairing popup (macOS) unavailable: osascript ",
                         limit_text(env.dialog_time_limit_s));
        return;
    }
    if (result.exit_status != 0) {
        env.logger->warning("pairing popup (macOS) could not display (code is in the log/tray): ",
                            utf8::trim_unicode_space(utf8::decode_replacing_invalid(result.err)));
        return;
    }
    if (result.out.find("Copy code") != std::string::npos) {
        copy_to_clipboard(sanitize(code), env);
    }
}

}  // namespace tandrel::pairing_popup::detail
