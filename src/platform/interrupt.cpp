// Ctrl-C: one flag for the whole process, set by the operating system's handler.
#include <algorithm>
#include <mutex>

#include "platform/interrupt_internal.hpp"
#include "platform/system.hpp"

namespace tandrel::platform {

namespace detail {
std::atomic<bool> interrupted{false};
}  // namespace detail

void install_interrupt_handler() {
    static std::once_flag once;
    std::call_once(once, detail::install_interrupt_source);
}

bool interrupt_requested() {
    return detail::interrupted.load();
}

bool wait_for_interrupt(double timeout_seconds) {
    const double deadline = monotonic_seconds() + timeout_seconds;
    while (!detail::interrupted.load()) {
        const double left = deadline - monotonic_seconds();
        if (left <= 0) break;
        detail::wait_for_interrupt_source(static_cast<int>(std::min(left, 1e6) * 1000.0) + 1);
    }
    return detail::interrupted.load();
}

}  // namespace tandrel::platform
