// The tray's notifications through UNUserNotificationCenter. macOS answers the authorization
// request later, on a queue of its own, and commonly refuses it for an ad-hoc-signed app, so
// the answer is kept for the life of the process: until it arrives messages wait, once
// granted they are delivered, once refused (or when the request fails) each one goes to the
// log, as does every message macOS reports it could not deliver.
#pragma once

#include <string>

namespace tandrel::tray::appkit {

// Hands one message to the notification centre, or to the log as described above. False when
// this program has no notification centre (no UserNotifications classes, no bundle, no block
// runtime); the caller then logs the message itself. Any thread.
bool post_notification(const std::string& message, const std::string& title);

// Writes to the log the messages still waiting for the answer, which then no longer deliver
// them: called when the icon goes, so that a process ending before macOS answered loses none.
void log_waiting_notifications();

}  // namespace tandrel::tray::appkit
