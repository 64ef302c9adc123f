// Winsock sockets for Windows.
#include "platform/windows/win32.hpp"

#include <mstcpip.h>

#include <climits>
#include <cstring>
#include <utility>

#include "platform/net.hpp"
#include "platform/net_internal.hpp"
#include "platform/windows/text.hpp"

namespace tandrel::platform {

namespace {

// The vendor control that stops ICMP "port unreachable" from failing later receives on a
// datagram socket (SIO_UDP_CONNRESET; not every MinGW release names it).
constexpr DWORD udp_connreset_control = IOC_IN | IOC_VENDOR | 12;

NetErrorKind kind_of(int code) {
    switch (code) {
        case WSAEADDRINUSE:
            return NetErrorKind::address_in_use;
        case WSAEACCES:
            return NetErrorKind::permission_denied;
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return NetErrorKind::connection_reset;
        default:
            return NetErrorKind::other;
    }
}

NetError error_from(int code) {
    return NetError(kind_of(code), windows::system_error_text(static_cast<unsigned long>(code)));
}

[[noreturn]] void throw_last_error() {
    throw error_from(::WSAGetLastError());
}

SOCKET sock_of(Socket::Handle handle) {
    return static_cast<SOCKET>(handle);
}

int chunk_of(std::size_t size) {
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(endpoint.port);
    address.sin_addr.s_addr = ::htonl(endpoint.ipv4);
    return address;
}

Endpoint from_sockaddr(const sockaddr_in& address) {
    return Endpoint{::ntohl(address.sin_addr.s_addr), ::ntohs(address.sin_port)};
}

void set_non_blocking(SOCKET socket, bool non_blocking) {
    u_long mode = non_blocking ? 1 : 0;
    if (::ioctlsocket(socket, FIONBIO, &mode) == SOCKET_ERROR) throw_last_error();
}

// Not inherited by child processes, and non-blocking: what every socket of ours gets.
void prepare(SOCKET socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    set_non_blocking(socket, true);
}

}  // namespace

namespace detail {

Socket::Handle open_socket(SocketKind kind) {
    const int type = kind == SocketKind::datagram ? SOCK_DGRAM : SOCK_STREAM;
    ensure_network_started();
    SOCKET socket = ::WSASocketW(AF_INET, type, 0, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) throw_last_error();
    try {
        prepare(socket);
        if (kind == SocketKind::datagram) {
            // Without this, an ICMP "port unreachable" for an earlier datagram we sent shows
            // up as a failed receive on this socket.
            BOOL report = FALSE;
            DWORD returned = 0;
            ::WSAIoctl(socket, udp_connreset_control, &report, sizeof report, nullptr, 0, &returned,
                       nullptr, nullptr);
        }
    } catch (...) {
        ::closesocket(socket);
        throw;
    }
    return static_cast<Socket::Handle>(socket);
}

std::uint32_t lookup(const std::string& host) {
    ensure_network_started();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) throw NetError(NetErrorKind::other, windows::system_error_text(status));
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return ::ntohl(address.sin_addr.s_addr);
}

}  // namespace detail

namespace {

// Waits until `socket` has room to send; throws "timed out" on expiry.
void wait_writable(SOCKET socket, int timeout_ms) {
    WSAPOLLFD entry{socket, POLLWRNORM, 0};
    int ready = ::WSAPoll(&entry, 1, timeout_ms);
    if (ready == SOCKET_ERROR) throw_last_error();
    if (ready == 0) throw NetError(NetErrorKind::other, "timed out");
}

}  // namespace

void ensure_network_started() {
    static const int status = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (status != 0) throw error_from(status);
}

void Socket::set_reuse_address() {
    // Windows' plain bind already allows a restart next to closed connections; what it lacks
    // is a refusal of another program binding the same port with SO_REUSEADDR and taking the
    // phone's traffic. Exclusive use gives that refusal.
    BOOL exclusive = TRUE;
    if (::setsockopt(sock_of(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == SOCKET_ERROR) {
        throw_last_error();
    }
}

namespace {

// Keep-alive options of Windows 10 (1703 and later) that not every MinGW release names.
constexpr int tcp_keep_idle = 3;  // TCP_KEEPALIVE / TCP_KEEPIDLE, seconds
constexpr int tcp_keep_count = 16;
constexpr int tcp_keep_interval = 17;  // seconds
// Probes sent by SIO_KEEPALIVE_VALS, which cannot change it, since Windows Vista.
constexpr int fixed_probe_count = 10;

bool try_set_tcp_option(SOCKET sock, int name, DWORD value) {
    return ::setsockopt(sock, IPPROTO_TCP, name, reinterpret_cast<const char*>(&value),
                        sizeof value) != SOCKET_ERROR;
}

int tcp_option(SOCKET sock, int level, int name) {
    DWORD value = 0;
    int size = sizeof value;
    if (::getsockopt(sock, level, name, reinterpret_cast<char*>(&value), &size) == SOCKET_ERROR) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

void Socket::set_keep_alive(int idle_seconds, int interval_seconds, int probes) {
    const SOCKET sock = sock_of(handle_);
    // Every version: on, with the idle time, and an interval that makes ten probes last as
    // long as `probes` of `interval_seconds`.
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<u_long>(idle_seconds) * 1000;
    values.keepaliveinterval = static_cast<u_long>(interval_seconds) * 1000 *
                               static_cast<u_long>(probes) / fixed_probe_count;
    DWORD returned = 0;
    if (::WSAIoctl(sock, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                   nullptr) == SOCKET_ERROR) {
        throw_last_error();
    }
    // Newer versions: the probe count itself, then the interval asked for.
    if (try_set_tcp_option(sock, tcp_keep_count, static_cast<DWORD>(probes))) {
        try_set_tcp_option(sock, tcp_keep_interval, static_cast<DWORD>(interval_seconds));
        try_set_tcp_option(sock, tcp_keep_idle, static_cast<DWORD>(idle_seconds));
    }
}

Socket::KeepAlive Socket::keep_alive() const {
    const SOCKET sock = sock_of(handle_);
    KeepAlive settings;
    settings.on = tcp_option(sock, SOL_SOCKET, SO_KEEPALIVE) != 0;
    settings.idle_seconds = tcp_option(sock, IPPROTO_TCP, tcp_keep_idle);
    settings.interval_seconds = tcp_option(sock, IPPROTO_TCP, tcp_keep_interval);
    settings.probes = tcp_option(sock, IPPROTO_TCP, tcp_keep_count);
    return settings;
}

int Socket::set_receive_buffer(int bytes) {
    if (::setsockopt(sock_of(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes) == SOCKET_ERROR) {
        throw_last_error();
    }
    int granted = 0;
    int size = sizeof granted;
    if (::getsockopt(sock_of(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted),
                     &size) == SOCKET_ERROR) {
        throw_last_error();
    }
    return granted;
}

void Socket::bind(const std::string& host, long long port) {
    std::uint16_t checked = detail::checked_port(port);
    sockaddr_in address = to_sockaddr(Endpoint{resolve_ipv4(host), checked});
    if (::bind(sock_of(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        SOCKET_ERROR) {
        throw_last_error();
    }
}

void Socket::listen(int backlog) {
    if (::listen(sock_of(handle_), backlog) == SOCKET_ERROR) throw_last_error();
}

void Socket::connect(const Endpoint& to) {
    sockaddr_in address = to_sockaddr(to);
    set_non_blocking(sock_of(handle_), false);
    int result =
        ::connect(sock_of(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int code = ::WSAGetLastError();
    set_non_blocking(sock_of(handle_), true);
    if (result == SOCKET_ERROR) throw error_from(code);
}

Endpoint Socket::local_endpoint() const {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(sock_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) ==
        SOCKET_ERROR) {
        throw_last_error();
    }
    return from_sockaddr(address);
}

std::optional<std::size_t> Socket::receive_from(void* buffer, std::size_t size, Endpoint& from) {
    sockaddr_in address{};
    int length = sizeof address;
    int got = ::recvfrom(sock_of(handle_), static_cast<char*>(buffer), chunk_of(size), 0,
                         reinterpret_cast<sockaddr*>(&address), &length);
    if (got != SOCKET_ERROR) {
        from = from_sockaddr(address);
        return static_cast<std::size_t>(got);
    }
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return std::nullopt;
    if (code == WSAEMSGSIZE) {  // the buffer is full and the rest of the datagram dropped
        from = from_sockaddr(address);
        return static_cast<std::size_t>(chunk_of(size));
    }
    throw error_from(code);
}

std::optional<std::size_t> Socket::receive(void* buffer, std::size_t size) {
    int got = ::recv(sock_of(handle_), static_cast<char*>(buffer), chunk_of(size), 0);
    if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return std::nullopt;
    throw error_from(code);
}

std::optional<std::size_t> Socket::peek(void* buffer, std::size_t size) {
    int got = ::recv(sock_of(handle_), static_cast<char*>(buffer), chunk_of(size), MSG_PEEK);
    if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return std::nullopt;
    throw error_from(code);
}

std::optional<Socket> Socket::accept(Endpoint& peer) {
    for (;;) {
        sockaddr_in address{};
        int length = sizeof address;
        SOCKET accepted =
            ::accept(sock_of(handle_), reinterpret_cast<sockaddr*>(&address), &length);
        if (accepted != INVALID_SOCKET) {
            Socket socket(static_cast<Handle>(accepted));
            prepare(accepted);
            peer = from_sockaddr(address);
            return socket;
        }
        int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK) return std::nullopt;
        // A connection that was reset while queued is simply gone; look for the next one.
        if (code != WSAECONNRESET) throw error_from(code);
    }
}

void Socket::send_all(const void* data, std::size_t size, int timeout_ms) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        int sent = ::send(sock_of(handle_), next, chunk_of(size), 0);
        if (sent != SOCKET_ERROR) {
            next += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) throw error_from(code);
        wait_writable(sock_of(handle_), timeout_ms);
    }
}

void Socket::send_to(const void* data, std::size_t size, const Endpoint& to) {
    sockaddr_in address = to_sockaddr(to);
    for (;;) {
        int sent = ::sendto(sock_of(handle_), static_cast<const char*>(data), chunk_of(size), 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (sent != SOCKET_ERROR) return;
        int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) throw error_from(code);
        wait_writable(sock_of(handle_), -1);
    }
}

void Socket::shutdown_both() noexcept {
    if (valid()) ::shutdown(sock_of(handle_), SD_BOTH);
}

void Socket::close() noexcept {
    if (valid()) ::closesocket(sock_of(std::exchange(handle_, invalid_handle)));
}

Readiness wait_readable(const Socket& socket, const Waker* waker, int timeout_ms) {
    if (waker != nullptr && waker->woken()) return Readiness::woken;
    if (!socket.valid()) return Readiness::readable;
    WSAPOLLFD entries[2] = {{sock_of(socket.handle()), POLLRDNORM, 0}, {}};
    ULONG count = 1;
    if (waker != nullptr) entries[count++] = {sock_of(waker->socket().handle()), POLLRDNORM, 0};
    int ready = ::WSAPoll(entries, count, timeout_ms < 0 ? -1 : timeout_ms);
    if (waker != nullptr && (waker->woken() || (ready > 0 && entries[1].revents != 0))) {
        return Readiness::woken;
    }
    if (ready != 0) return Readiness::readable;  // data, a failure, or a poll error
    return Readiness::timed_out;
}

}  // namespace tandrel::platform
