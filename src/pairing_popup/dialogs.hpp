// The dialog back-ends. The macOS and Linux ones only start programs, so they are portable
// and tested everywhere; the build picks the one `show_native` uses on this platform.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "platform/cancellation.hpp"
#include "platform/process.hpp"

namespace tandrel::pairing_popup::detail {

// How long a dialog program may stay open before it is killed.
inline constexpr double DIALOG_TIME_LIMIT_S = 180.0;
// How long the clipboard program may take.
inline constexpr double CLIPBOARD_TIME_LIMIT_S = 5.0;

using Runner = std::function<platform::RunResult(const std::vector<std::string>& argv,
                                                 const platform::RunOptions& options)>;

// What a back-end works with; tests shorten the limits and replace the runner.
struct DialogEnv {
    Runner run = [](const std::vector<std::string>& argv, const platform::RunOptions& options) {
        return platform::run_program(argv, options);
    };
    double dialog_time_limit_s = DIALOG_TIME_LIMIT_S;
    double clipboard_time_limit_s = CLIPBOARD_TIME_LIMIT_S;
    const log::Logger* logger = &log::server_log();
    // Cancelled when the dialog is to close before the user answers it (the pairing it shows
    // the code for succeeded); nullptr: it closes only when the user answers it.
    std::shared_ptr<platform::Cancellation> close;
};

// `display dialog` through osascript; "Copy code" puts the cleaned code on the clipboard
// through pbcopy. Failures to show become log lines; unexpected ones are thrown.
void show_macos(const std::string& code, const std::string& message, const std::string& title,
                const DialogEnv& env);

// The dialog programs of Linux and other systems in the order they are tried, each with the
// title and the message as single arguments, in the form in which it shows them literally.
std::vector<std::vector<std::string>> linux_commands(const std::string& message,
                                                     const std::string& title);

// Tries linux_commands in order: a program that is missing or runs out of time hands over to
// the next; one that ends, whatever its status, ends the attempt.
void show_linux(const std::string& message, const std::string& title, const DialogEnv& env);

// Whether this platform's back-end has a screen to show a dialog on. On Linux that is a
// reachable Wayland or X display: without one a dialog program only fails, however long that
// takes. Elsewhere the desktop is always there.
bool display_usable();

// This platform's back-end (macOS, Windows, or show_linux everywhere else).
void show_native(const std::string& code, const std::string& message, const std::string& title,
                 const DialogEnv& env);

}  // namespace tandrel::pairing_popup::detail
