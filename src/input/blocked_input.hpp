// Telling the user that the system refused the phone's input: on Windows a window running as
// administrator in front (Task Manager, an elevated console) or the secure desktop (the sign-in
// screen, a UAC prompt) drops it silently. The input backend reports each refusal here; the
// tray shows the message as a notification, at most once a minute, so a stream of refused
// pointer moves does not become a stream of notifications.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tandrel::input {

// What the user reads, and what the refused command's error reply carries.
inline constexpr const char* INPUT_BLOCKED_MESSAGE =
    "Input is blocked by an administrator window or the sign-in screen. Switch to another "
    "window on the computer, or run Tandrel as administrator.";

class BlockedInputNotice {
  public:
    using Clock = std::chrono::steady_clock;
    using Listener = std::function<void(const std::string& message)>;

    explicit BlockedInputNotice(Clock::duration quiet = std::chrono::minutes(1)) : quiet_(quiet) {}

    // Replaces the listener; an empty one stops the telling (the tray going away).
    void set_listener(Listener listener);

    // Tells the listener `message` unless it was told anything less than the quiet time before
    // `now`; returns whether it did. Safe from any thread.
    bool report(const std::string& message, Clock::time_point now = Clock::now());

  private:
    std::mutex mutex_;
    Listener listener_;
    Clock::duration quiet_;
    std::optional<Clock::time_point> last_told_;
};

// The program's one notice, shared by the input backend and the tray.
BlockedInputNotice& blocked_input_notice();

}  // namespace tandrel::input
