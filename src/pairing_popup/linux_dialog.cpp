// Linux and other systems: zenity, then kdialog, then notify-send.
#include "pairing_popup/dialogs.hpp"
#include "pairing_popup/text.hpp"

namespace tandrel::pairing_popup::detail {

std::vector<std::vector<std::string>> linux_commands(const std::string& message,
                                                     const std::string& title) {
    // zenity would parse its text as Pango markup and, on a name such as "AT&T", show its
    // default text instead of the code; kdialog guesses the text format from the first line,
    // and notification daemons read the body as markup.
    return {
        {"zenity", "--info", "--no-markup", "--title", title, "--text", message},
        {"kdialog", "--title", title, "--msgbox", qt_rich_text(message)},
        {"notify-send", "--", title, markup_escape(message)},
    };
}

void show_linux(const std::string& message, const std::string& title, const DialogEnv& env) {
    platform::RunOptions options;
    options.timeout_seconds = env.dialog_time_limit_s;
    options.out = platform::Output::inherit;
    options.err = platform::Output::inherit;
    options.cancel = env.close;
    for (const auto& command : linux_commands(message, title)) {
        if (env.close && env.close->cancelled()) return;
        try {
            if (!env.run(command, options).timed_out) return;
        } catch (const platform::ProgramNotFound&) {
            // try the next program
        }
    }
    env.logger->info(
        "pairing popup (Linux): no zenity/kdialog/notify-send; code is in the log/tray");
}

}  // namespace tandrel::pairing_popup::detail
