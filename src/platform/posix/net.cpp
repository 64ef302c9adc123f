// BSD sockets for Linux and macOS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/net.hpp"
#include "platform/net_internal.hpp"

namespace tandrel::platform {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;  // a closed peer gives EPIPE, not SIGPIPE
#else
constexpr int send_flags = 0;                    // macOS: SO_NOSIGPIPE on every socket instead
#endif

NetErrorKind kind_of(int code) {
    switch (code) {
        case EADDRINUSE:
            return NetErrorKind::address_in_use;
        case EACCES:
        case EPERM:
            return NetErrorKind::permission_denied;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return NetErrorKind::connection_reset;
        default:
            return NetErrorKind::other;
    }
}

NetError error_from(int code) {
    return NetError(kind_of(code), std::system_category().message(code));
}

[[noreturn]] void throw_last_error() {
    throw error_from(errno);
}

bool would_block(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

int fd_of(Socket::Handle handle) {
    return static_cast<int>(handle);
}

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.ipv4);
    return address;
}

Endpoint from_sockaddr(const sockaddr_in& address) {
    return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

void set_non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_last_error();
}

// Close-on-exec, non-blocking and (macOS) no SIGPIPE: what every socket of ours gets.
void prepare(int fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) throw_last_error();
    set_non_blocking(fd);
#ifdef SO_NOSIGPIPE
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) < 0) throw_last_error();
#endif
}

}  // namespace

namespace detail {

Socket::Handle open_socket(SocketKind kind) {
    const int type = kind == SocketKind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) throw_last_error();
    try {
        prepare(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// The first IPv4 address of a host name.
std::uint32_t lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        if (status == EAI_SYSTEM) throw_last_error();
        throw NetError(NetErrorKind::other, ::gai_strerror(status));
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return ntohl(address.sin_addr.s_addr);
}

}  // namespace detail

namespace {

// Waits until `fd` has room to send or a failure to report; throws "timed out" on expiry.
void wait_writable(int fd, int timeout_ms) {
    detail::Deadline deadline(timeout_ms);
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, deadline.remaining_ms());
        if (ready > 0) return;
        if (ready == 0) throw NetError(NetErrorKind::other, "timed out");
        if (errno != EINTR) throw_last_error();
    }
}

}  // namespace

void ensure_network_started() {}

void Socket::set_reuse_address() {
    int on = 1;
    if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        throw_last_error();
    }
}

namespace {

void set_int_option(std::intptr_t handle, int level, int name, int value) {
    if (::setsockopt(static_cast<int>(handle), level, name, &value, sizeof value) < 0) {
        throw_last_error();
    }
}

int int_option(std::intptr_t handle, int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(static_cast<int>(handle), level, name, &value, &size) < 0) throw_last_error();
    return value;
}

#ifdef TCP_KEEPIDLE
constexpr int keep_idle_option = TCP_KEEPIDLE;  // Linux
#else
constexpr int keep_idle_option = TCP_KEEPALIVE;  // macOS
#endif

}  // namespace

void Socket::set_keep_alive(int idle_seconds, int interval_seconds, int probes) {
    set_int_option(handle_, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_int_option(handle_, IPPROTO_TCP, keep_idle_option, idle_seconds);
    set_int_option(handle_, IPPROTO_TCP, TCP_KEEPINTVL, interval_seconds);
    set_int_option(handle_, IPPROTO_TCP, TCP_KEEPCNT, probes);
#ifdef TCP_USER_TIMEOUT
    // Keep-alive probes are only sent while nothing waits for acknowledgement; a reply the
    // peer never acknowledges is bounded by this instead of the long retransmission limit.
    set_int_option(handle_, IPPROTO_TCP, TCP_USER_TIMEOUT,
                   (idle_seconds + interval_seconds * probes) * 1000);
#endif
}

Socket::KeepAlive Socket::keep_alive() const {
    KeepAlive settings;
    settings.on = int_option(handle_, SOL_SOCKET, SO_KEEPALIVE) != 0;
    settings.idle_seconds = int_option(handle_, IPPROTO_TCP, keep_idle_option);
    settings.interval_seconds = int_option(handle_, IPPROTO_TCP, TCP_KEEPINTVL);
    settings.probes = int_option(handle_, IPPROTO_TCP, TCP_KEEPCNT);
    return settings;
}

int Socket::set_receive_buffer(int bytes) {
    if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0) {
        throw_last_error();
    }
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVBUF, &granted, &size) < 0) {
        throw_last_error();
    }
    return granted;
}

void Socket::bind(const std::string& host, long long port) {
    std::uint16_t checked = detail::checked_port(port);
    sockaddr_in address = to_sockaddr(Endpoint{resolve_ipv4(host), checked});
    if (::bind(fd_of(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        throw_last_error();
    }
}

void Socket::listen(int backlog) {
    if (::listen(fd_of(handle_), backlog) < 0) throw_last_error();
}

void Socket::connect(const Endpoint& to) {
    sockaddr_in address = to_sockaddr(to);
    if (::connect(fd_of(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0) {
        return;
    }
    // The socket is non-blocking (and a signal may interrupt a blocking connect): the
    // connection goes on in the background; wait for it and collect its outcome.
    if (errno != EINPROGRESS && errno != EINTR) throw_last_error();
    wait_writable(fd_of(handle_), -1);
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd_of(handle_), SOL_SOCKET, SO_ERROR, &failure, &length) < 0) {
        throw_last_error();
    }
    if (failure != 0) throw error_from(failure);
}

Endpoint Socket::local_endpoint() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        throw_last_error();
    }
    return from_sockaddr(address);
}

std::optional<std::size_t> Socket::receive_from(void* buffer, std::size_t size, Endpoint& from) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ssize_t got = ::recvfrom(fd_of(handle_), buffer, size, 0,
                                 reinterpret_cast<sockaddr*>(&address), &length);
        if (got >= 0) {
            from = from_sockaddr(address);
            return static_cast<std::size_t>(got);
        }
        if (would_block(errno)) return std::nullopt;
        if (errno != EINTR) throw_last_error();
    }
}

#ifdef __linux__
bool Socket::receive_batch(DatagramBatch& batch) {
    batch.count_ = 0;
    std::array<mmsghdr, DatagramBatch::CAPACITY> messages{};
    std::array<iovec, DatagramBatch::CAPACITY> parts{};
    std::array<sockaddr_in, DatagramBatch::CAPACITY> senders{};
    for (std::size_t i = 0; i < DatagramBatch::CAPACITY; ++i) {
        parts[i] = {batch.slot(i), batch.datagram_size_};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    for (;;) {
        const int got = ::recvmmsg(fd_of(handle_), messages.data(),
                                   static_cast<unsigned>(messages.size()), 0, nullptr);
        if (got >= 0) {
            batch.count_ = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i < batch.count_; ++i) {
                batch.lengths_[i] =
                    std::min<std::size_t>(messages[i].msg_len, batch.datagram_size_);
                batch.from_[i] = from_sockaddr(senders[i]);
            }
            return batch.count_ > 0;
        }
        if (would_block(errno)) return false;
        if (errno != EINTR) throw_last_error();
    }
}
#endif

std::optional<std::size_t> Socket::receive(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::recv(fd_of(handle_), buffer, size, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (would_block(errno)) return std::nullopt;
        if (errno != EINTR) throw_last_error();
    }
}

std::optional<std::size_t> Socket::peek(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::recv(fd_of(handle_), buffer, size, MSG_PEEK);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (would_block(errno)) return std::nullopt;
        if (errno != EINTR) throw_last_error();
    }
}

std::optional<Socket> Socket::accept(Endpoint& peer) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int fd = ::accept(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length);
        if (fd >= 0) {
            Socket accepted(fd);
            prepare(fd);
            peer = from_sockaddr(address);
            return accepted;
        }
        if (would_block(errno)) return std::nullopt;
        // A connection that was reset while queued is simply gone; look for the next one.
        if (errno != EINTR && errno != ECONNABORTED) throw_last_error();
    }
}

void Socket::send_all(const void* data, std::size_t size, int timeout_ms) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t sent = ::send(fd_of(handle_), next, size, send_flags);
        if (sent >= 0) {
            next += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (would_block(errno)) {
            wait_writable(fd_of(handle_), timeout_ms);
        } else if (errno != EINTR) {
            throw_last_error();
        }
    }
}

void Socket::send_to(const void* data, std::size_t size, const Endpoint& to) {
    sockaddr_in address = to_sockaddr(to);
    for (;;) {
        ssize_t sent = ::sendto(fd_of(handle_), data, size, send_flags,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (sent >= 0) return;
        if (would_block(errno)) {
            wait_writable(fd_of(handle_), -1);
        } else if (errno != EINTR) {
            throw_last_error();
        }
    }
}

void Socket::shutdown_both() noexcept {
    if (valid()) ::shutdown(fd_of(handle_), SHUT_RDWR);
}

void Socket::close() noexcept {
    if (valid()) ::close(fd_of(std::exchange(handle_, invalid_handle)));
}

Readiness wait_readable(const Socket& socket, const Waker* waker, int timeout_ms) {
    detail::Deadline deadline(timeout_ms);
    for (;;) {
        if (waker != nullptr && waker->woken()) return Readiness::woken;
        if (!socket.valid()) return Readiness::readable;
        pollfd entries[2] = {{fd_of(socket.handle()), POLLIN, 0}, {-1, POLLIN, 0}};
        if (waker != nullptr) entries[1].fd = fd_of(waker->socket().handle());
        int ready = ::poll(entries, 2, deadline.remaining_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (waker != nullptr && (waker->woken() || entries[1].revents != 0)) {
            return Readiness::woken;
        }
        if (ready != 0) return Readiness::readable;  // data, a failure, or a poll error
        return Readiness::timed_out;
    }
}

}  // namespace tandrel::platform
