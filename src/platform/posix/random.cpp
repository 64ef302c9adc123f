// The system's secure random source: getrandom on Linux, arc4random_buf on macOS.
#ifdef __APPLE__
#include <stdlib.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include <system_error>

#include "platform/system.hpp"

namespace tandrel::platform {

void fill_secure_random(void* out, std::size_t size) {
#ifdef __APPLE__
    ::arc4random_buf(out, size);
#else
    auto* next = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t got = ::getrandom(next, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        next += got;
        size -= static_cast<std::size_t>(got);
    }
#endif
}

}  // namespace tandrel::platform
