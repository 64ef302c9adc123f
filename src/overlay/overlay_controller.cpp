/*
 * Starts the helper on the first apply and sends it one JSON message per line. apply and
 * deactivate both end in send_locked, and the _locked methods expect the caller to hold lock_. The
 * process handle doubles as state: null means no helper is held, while a handle whose poll()
 * yields a value means the helper ended by itself.
 */
#include "overlay/overlay_controller.hpp"

#include <exception>
#include <utility>

#include "foundation/logging.hpp"
#include "platform/system.hpp"

namespace tandrel::overlay {

json::Object clean_settings(const json::Object& settings) {
    json::Object cleaned;
    for (const char* key : APPEARANCE_KEYS) {
        const json::Value* value = settings.find(key);
        if (value && !value->is_null()) cleaned.set(key, *value);
    }
    return cleaned;
}

OverlayController::OverlayController() {
    // The error is kept instead of thrown, so construction succeeds; spawn_locked raises it later,
    // where it is logged like any other failed start.
    try {
        executable_ = platform::executable_path();
    } catch (const std::exception& error) {
        executable_error_ = error.what();
    }
}

OverlayController::OverlayController(std::string executable) : executable_(std::move(executable)) {}

// The helper's input closes with the handle; a helper still running then ends by itself.
OverlayController::~OverlayController() = default;

void OverlayController::apply(const json::Object& settings) {
    json::Object message;
    message.set("active", true);
    message.set("settings", clean_settings(settings));
    // Held across both the start and the write, so a stop() on another thread cannot take the
    // process away between them.
    std::lock_guard<std::mutex> lock(lock_);
    if (!spawn_locked()) return;
    send_locked(message);
}

void OverlayController::deactivate() {
    std::lock_guard<std::mutex> lock(lock_);
    // Starts nothing: without a running helper there is no glyph to hide.
    if (!proc_ || proc_->poll()) return;
    json::Object message;
    message.set("active", false);
    send_locked(message);
}

void OverlayController::stop() {
    std::lock_guard<std::mutex> lock(lock_);
    // Emptying proc_ marks the end as intended. A later apply() may then start a new helper,
    // unless the controller is disabled, instead of reporting an exit.
    std::unique_ptr<platform::PipedChild> proc = std::move(proc_);
    if (!proc) return;
    // Closing the input makes the helper's reader reach its end and set the quit flag, so it can
    // restore the cursor itself; terminate() is called only when the wait reports failure.
    proc->close_input();
    if (!proc->wait(STOP_WAIT_SECONDS)) proc->terminate();
}

bool OverlayController::disabled() const {
    std::lock_guard<std::mutex> lock(lock_);
    return disabled_;
}

std::optional<long> OverlayController::helper_pid() const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!proc_) return std::nullopt;
    return proc_->pid();
}

bool OverlayController::spawn_locked() {
    if (proc_ && !proc_->poll()) return true;
    if (disabled_) return false;
    const log::Logger& logger = log::server_log();
    // A handle still held here belongs to a helper that ended without stop(). Even exit code 0
    // counts, since poll() is tested for holding a value, not for the value itself.
    if (proc_) {
        disabled_ = true;
        logger.warning("cursor overlay: helper exited (code ", *proc_->poll(),
                       "); desktop cursor mirroring disabled");
        return false;
    }
    try {
        if (!executable_) throw platform::SpawnFailed(executable_error_);
        proc_ = std::make_unique<platform::PipedChild>(
            std::vector<std::string>{*executable_, HELPER_SENTINEL}, platform::Output::discard,
            platform::Output::inherit);
    } catch (const std::exception& error) {
        disabled_ = true;
        logger.warning("cursor overlay: failed to start helper (", error.what(),
                       "); desktop cursor mirroring disabled");
        return false;
    }
    logger.info("cursor overlay: helper started (pid=", proc_->pid(), ")");
    return true;
}

void OverlayController::send_locked(const json::Value& message) {
    if (!proc_ || !proc_->input_open() || proc_->poll()) {
        disabled_ = true;
        return;
    }
    try {
        // The newline is what makes read_input hand over the message without waiting for more
        // input.
        proc_->write(json::to_wire(message) + "\n");
    } catch (const platform::PipeError& error) {
        disabled_ = true;
        log::server_log().warning("cursor overlay: helper pipe broke (", error.what(),
                                  "); disabling");
    }
}

}  // namespace tandrel::overlay
