// POSIX systems other than macOS: no run loop to serve while waiting.
#include "platform/interrupt_internal.hpp"

namespace tandrel::platform::detail {

bool wait_in_main_run_loop(int) {
    return false;
}

}  // namespace tandrel::platform::detail
