#include "input/blocked_input.hpp"

namespace tandrel::input {

void BlockedInputNotice::set_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

bool BlockedInputNotice::report(const std::string& message, Clock::time_point now) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        if (!listener_) return false;
        if (last_told_ && now - *last_told_ < quiet_) return false;
        last_told_ = now;
        listener = listener_;
    }
    // Outside the lock: the listener may take its time (a notification) or report again.
    listener(message);
    return true;
}

BlockedInputNotice& blocked_input_notice() {
    static BlockedInputNotice notice;
    return notice;
}

}  // namespace tandrel::input
