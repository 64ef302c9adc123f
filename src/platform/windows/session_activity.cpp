// The callback of on_session_activity, called by the hidden session window (interrupt.cpp) when
// it hears WM_WTSSESSION_CHANGE.
#include "platform/session_activity.hpp"

#include <mutex>
#include <utility>

#include "platform/windows/interrupt.hpp"

namespace tandrel::platform {
namespace {

std::mutex callback_mutex;
std::function<void(bool)> callback;

}  // namespace

void on_session_activity(std::function<void(bool active)> changed) {
    std::lock_guard lock(callback_mutex);
    callback = std::move(changed);
}

namespace windows {

void session_activity_changed(bool active) {
    std::lock_guard lock(callback_mutex);
    if (callback) callback(active);
}

}  // namespace windows
}  // namespace tandrel::platform
