// The system's secure random source on Windows.
#include "platform/windows/win32.hpp"
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <system_error>

#include "platform/system.hpp"

namespace tandrel::platform {

void fill_secure_random(void* out, std::size_t size) {
    auto* next = static_cast<unsigned char*>(out);
    while (size > 0) {
        ULONG chunk = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<ULONG>(size);
        NTSTATUS status = ::BCryptGenRandom(nullptr, next, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            throw std::system_error(static_cast<int>(status), std::system_category(),
                                    "BCryptGenRandom");
        }
        next += chunk;
        size -= chunk;
    }
}

}  // namespace tandrel::platform
