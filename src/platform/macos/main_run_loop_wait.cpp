// macOS: the waiting main thread serves its run loop through the frameworks table.
#include "platform/interrupt_internal.hpp"
#include "platform/macos/main_thread.hpp"

namespace tandrel::platform::detail {

bool wait_in_main_run_loop(int timeout_ms) {
    return macos::run_main_run_loop(macos::system_frameworks(), timeout_ms);
}

}  // namespace tandrel::platform::detail
