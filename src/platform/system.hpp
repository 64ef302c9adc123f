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

// The program's own absolute path (UTF-8). Throws std::system_error when it cannot be read.
std::string executable_path();

// The folder that holds the program's own files: the folder of executable_path().
std::string executable_dir();

// The user's home folder: $HOME, else the password database (POSIX); USERPROFILE, else
// HOMEDRIVE and HOMEPATH (Windows). Throws std::runtime_error when none is known.
std::string home_dir();

// The variable's value (UTF-8), empty when set but empty; std::nullopt when unset.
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

// Ctrl-C (and SIGTERM on POSIX): install once, then poll. Once requested, an interrupt
// stays requested. wait_for_interrupt() sleeps until an interrupt or the timeout and
// returns interrupt_requested(); without the handler installed it just sleeps.
void install_interrupt_handler();
bool interrupt_requested();
bool wait_for_interrupt(double timeout_seconds);

}  // namespace tandrel::platform
