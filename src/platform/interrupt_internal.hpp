// The operating system's part of Ctrl-C handling; platform/interrupt.cpp builds the rest on it.
#pragma once

#include <atomic>

namespace tandrel::platform::detail {

// Set by the handler; lock-free, so safe to store from a signal handler.
extern std::atomic<bool> interrupted;

// Installs the handler (called once). Without it, waits are plain sleeps.
void install_interrupt_source();

// Sleeps up to `timeout_ms` or until the handler fires.
void wait_for_interrupt_source(int timeout_ms);

}  // namespace tandrel::platform::detail
