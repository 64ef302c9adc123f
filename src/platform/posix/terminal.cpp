// Where standard error goes, on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include "platform/log_file.hpp"

namespace tandrel::platform {

StandardError standard_error_kind() {
    if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return StandardError::none;
    return ::isatty(STDERR_FILENO) ? StandardError::terminal : StandardError::redirected;
}

}  // namespace tandrel::platform
