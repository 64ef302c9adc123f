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

// On the main thread of a macOS program: serves the main run loop (where AppKit work handed to
// the main thread runs) for up to `timeout_ms` and returns true. Elsewhere false at once.
bool wait_in_main_run_loop(int timeout_ms);

}  // namespace tandrel::platform::detail
