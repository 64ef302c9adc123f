// The pairing popup: a small native dialog that shows the pairing code when an unpaired phone
// asks to pair, so that the user can read it off and type it on the phone.
//
// The caller never waits: the dialog runs on a thread of its own ("pairing-popup"). Nothing
// that goes wrong in a dialog reaches the caller; it becomes at most a line on the "tandrel"
// logger. At most one dialog is open at a time, and the same code is not shown again within
// 20 seconds of its last launch.
#pragma once

#include <string>

namespace tandrel::pairing_popup {

inline constexpr const char* DEFAULT_TITLE = "Tandrel \u2014 Pair";

// Launches a dialog for `code` and returns true once it is up, or returns false when it held
// the request back (another dialog is still open, or this code was launched under 20 seconds
// ago), the dialog ended at once (its program failed: nothing was shown) or there is no display
// to show it on. Empty texts stand for absent ones. Safe to call from any thread; waits a
// fraction of a second at most and never throws.
bool show_pairing_code(const std::string& code, const std::string& device_name = {},
                       const std::string& device_ip = {},
                       const std::string& title = DEFAULT_TITLE) noexcept;

// Closes the open dialog once the pairing it shows the code for has succeeded: one shown for
// a pair request from `device_ip`, or one shown without a device (from the tray menu). A
// dialog shown for another address stays open. Returns whether a dialog was told to close.
// Safe to call from any thread; never blocks on the dialog and never throws.
bool close_pairing_code(const std::string& device_ip) noexcept;

// Closes the open dialog, whatever it shows, and waits a moment for its program to be gone:
// no dialog outlives the server that showed it. Never throws.
void end_pairing_dialogs() noexcept;

// The dialog body: four lines naming the device and showing the spaced code. Pure.
std::string format_pairing_message(const std::string& code, const std::string& device_name,
                                   const std::string& device_ip);

}  // namespace tandrel::pairing_popup
