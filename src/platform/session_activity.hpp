// Whether this user's session is the one at the screen. With fast user switching the ports are
// the machine's, not the user's: the copy of a user whose session is disconnected gives them up
// so that the copy of the user now at the screen can take them.
#pragma once

#include <functional>

namespace tandrel::platform {

// Calls `changed(false)` when this user's session is disconnected from the screen (another user
// signed in at it, or a remote session was closed) and `changed(true)` when it is connected
// again, on the thread that hears of it; replaces the callback before it, and an empty one
// stops the calls (waiting for one that runs). Windows hears of it through
// WTSRegisterSessionNotification; elsewhere nothing is heard (yet).
void on_session_activity(std::function<void(bool active)> changed);

}  // namespace tandrel::platform
