// Work that AppKit accepts only on the main thread (NSEvent among it), handed there from any
// thread through the main dispatch queue of the frameworks table.
#pragma once

#include <functional>

#include "platform/macos/frameworks.hpp"

namespace tandrel::platform::macos {

// How long a caller waits for the main thread to take its work.
inline constexpr double MAIN_THREAD_WAIT_SECONDS = 2.0;

// Runs `work` on the main thread and returns when it has run, passing on what it throws. On
// the main thread it runs at once; from another thread it goes through the main queue, which
// the main thread's run loop serves. Throws std::runtime_error when the table lacks the main
// queue, or when the main thread has not taken the work within MAIN_THREAD_WAIT_SECONDS (its
// run loop is not running); the work then never runs.
void run_on_main_thread(const Frameworks& frameworks, const std::function<void()>& work);

// For a main thread that only waits (the headless run): runs the main run loop, which serves
// the main queue, for up to `timeout_ms` and returns true. Returns false at once off the main
// thread or when the table lacks the run loop; the caller then waits its own way.
bool run_main_run_loop(const Frameworks& frameworks, int timeout_ms);

}  // namespace tandrel::platform::macos
