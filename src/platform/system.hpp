// Process and machine facts, threads and time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tandrel::platform {

// "linux", "darwin" or "win32".
const char* platform_identifier();

// The machine's host name; "localhost" when it cannot be read.
std::string host_name();

// The program's own absolute path.
std::string executable_path();

// The folder that holds the program's own files.
std::string executable_dir();

// The user's home folder.
std::string home_dir();

std::optional<std::string> get_env(const char* name);

// Names the calling thread (shown by debuggers and ps); names longer than the platform
// allows are cut.
void set_current_thread_name(const std::string& name);

// Seconds on a clock that never goes back.
double monotonic_seconds();

// Seconds since the epoch on the wall clock.
double wall_seconds();

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();

// The current local time as "%H:%M:%S".
std::string local_clock_time();

// Fills `out` from the platform's cryptographically secure random source (getrandom on
// Linux, arc4random_buf on macOS, BCryptGenRandom on Windows). Throws std::system_error.
void fill_secure_random(void* out, std::size_t size);

// Ctrl-C: install once, then poll. wait_for_interrupt() sleeps until Ctrl-C or the timeout.
void install_interrupt_handler();
bool interrupt_requested();
bool wait_for_interrupt(double timeout_seconds);

}  // namespace tandrel::platform
