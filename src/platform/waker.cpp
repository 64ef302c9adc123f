// The loopback datagram pair that wakes waiting listeners; built on Socket alone.
#include "platform/net.hpp"

namespace tandrel::platform {

Waker::Waker() : receiver_(Socket::udp()), sender_(Socket::udp()) {
    receiver_.bind("127.0.0.1", 0);
    address_ = receiver_.local_endpoint();
}

void Waker::wake() noexcept {
    if (woken_.exchange(true)) return;  // one unread byte keeps the receiver readable
    const char byte = 1;
    try {
        sender_.send_to(&byte, 1, address_);
    } catch (const NetError&) {
        // Waiters still see the flag the next time they look at it.
    }
}

bool Waker::woken() const noexcept {
    return woken_.load();
}

}  // namespace tandrel::platform
