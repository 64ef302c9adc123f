// An NSProcessInfo activity, begun through the Objective-C runtime of the frameworks table:
// while one is held, App Nap leaves the process alone (no throttled timers or socket reads).
#pragma once

#include <cstdint>

#include "platform/macos/frameworks.hpp"

namespace tandrel::platform::macos {

// NSActivityOptions: user-initiated work (0x00FFFFFF with idle system sleep disabled, bit 20)
// that lets the Mac sleep when idle, and latency-critical work (timers and input handled at
// once).
inline constexpr std::uint64_t ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED = 1ULL << 20;
inline constexpr std::uint64_t ACTIVITY_USER_INITIATED_ALLOWING_IDLE_SLEEP =
    0x00FFFFFFULL & ~ACTIVITY_IDLE_SYSTEM_SLEEP_DISABLED;
inline constexpr std::uint64_t ACTIVITY_LATENCY_CRITICAL = 0xFF00000000ULL;
inline constexpr std::uint64_t INPUT_ACTIVITY_OPTIONS =
    ACTIVITY_USER_INITIATED_ALLOWING_IDLE_SLEEP | ACTIVITY_LATENCY_CRITICAL;

class ProcessActivity {
  public:
    // Begins the activity for `reason`; holds nothing when the runtime or NSProcessInfo is
    // missing.
    ProcessActivity(const Frameworks& frameworks, std::uint64_t options, const char* reason);
    // Ends the activity and lets it go.
    ~ProcessActivity();
    ProcessActivity(const ProcessActivity&) = delete;
    ProcessActivity& operator=(const ProcessActivity&) = delete;

    bool held() const { return token_ != nullptr; }

  private:
    const Frameworks fw_;
    ObjcId token_ = nullptr;
};

}  // namespace tandrel::platform::macos
