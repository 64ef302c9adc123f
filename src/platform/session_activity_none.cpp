#include "platform/session_activity.hpp"

namespace tandrel::platform {

void on_session_activity(std::function<void(bool active)>) {}

}  // namespace tandrel::platform
