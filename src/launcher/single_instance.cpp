#include "launcher/single_instance.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "foundation/logging.hpp"
#include "pairing_popup/dialogs.hpp"
#include "platform/macos_tools.hpp"

namespace tandrel::launcher {
namespace {

// The `display dialog` script of the macOS dialog: the two lines joined by AppleScript's
// return, the texts holding no double quote or backslash.
std::string macos_script(const std::string& title, const std::string& message) {
    std::string body = "\"";
    for (const char c : message) {
        if (c == '\n') {
            body += "\" & return & \"";
        } else {
            body.push_back(c);
        }
    }
    body += "\"";
    return "display dialog " + body + " with title \"" + title +
           "\" buttons {\"OK\"} default button \"OK\" with icon caution";
}

}  // namespace

RunFiles run_files(const std::string& state_file) {
    const std::string suffix = ".json";
    std::string base = state_file;
    if (base.size() > suffix.size() &&
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
        base.resize(base.size() - suffix.size());
    }
    return {base + ".lock", base + ".log"};
}

std::unique_ptr<RunningCopy> RunningCopy::claim(const std::string& lock_path) {
    auto lock = platform::InstanceLock::try_take(lock_path);
    if (!lock) return nullptr;
    std::unique_ptr<RunningCopy> copy(new RunningCopy());
    copy->lock_ = std::move(lock);
    try {
        copy->channel_ = platform::RequestChannel::listen(
            platform::request_address(lock_path),
            [raw = copy.get()](const std::string& request) { return raw->answer(request); });
    } catch (const std::exception& e) {
        log::server_log().warning("a later start of Tandrel cannot reach this copy: ", e.what());
    }
    return copy;
}

void RunningCopy::on_show_request(std::function<void()> show) {
    std::lock_guard lock(mutex_);
    show_ = std::move(show);
}

std::string RunningCopy::answer(const std::string& request) {
    if (request != SHOW_REQUEST) return {};  // not ours: no answer
    std::lock_guard lock(mutex_);
    if (!show_) return STARTING_ANSWER;
    show_();
    return SHOWN_ANSWER;
}

Answer ask_running_copy(const std::string& lock_path, double timeout_seconds) {
    const auto reply =
        platform::send_request(platform::request_address(lock_path), SHOW_REQUEST, timeout_seconds);
    if (reply == std::optional<std::string>(SHOWN_ANSWER)) return Answer::shown;
    if (reply == std::optional<std::string>(STARTING_ANSWER)) return Answer::starting;
    return Answer::none;
}

void show_already_running_dialog(const std::string& platform_id) {
    pairing_popup::detail::DialogEnv env;
    try {
        if (platform_id == "darwin") {
            platform::RunOptions options;
            options.timeout_seconds = env.dialog_time_limit_s;
            options.out = platform::Output::discard;
            options.err = platform::Output::discard;
            env.run({platform::macos_tool(platform::MacosTool::osascript), "-e",
                     macos_script(ALREADY_RUNNING_TITLE, ALREADY_RUNNING_MESSAGE)},
                    options);
            return;
        }
        pairing_popup::detail::show_native({}, ALREADY_RUNNING_MESSAGE, ALREADY_RUNNING_TITLE, env);
    } catch (const std::exception&) {
        // No dialog: the line on standard error is what remains.
    }
}

}  // namespace tandrel::launcher
