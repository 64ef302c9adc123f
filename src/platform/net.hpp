// IPv4 sockets over BSD sockets (Linux, macOS) and Winsock (Windows).
//
// Sockets are non-blocking: an operation that would wait returns "nothing yet", and the
// caller waits with wait_readable(), which also wakes when a Waker fires. That keeps the
// busy path at one system call per datagram or fewer (receive_batch) and lets stop() wake
// every listener at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::platform {

enum class NetErrorKind {
    other,
    address_in_use,
    permission_denied,
    connection_reset,  // reset by peer or broken pipe
};

// A socket failure; what() is the system's error text.
class NetError : public std::runtime_error {
  public:
    NetError(NetErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    NetErrorKind kind() const { return kind_; }

  private:
    NetErrorKind kind_;
};

// An IPv4 address (host byte order) and port.
struct Endpoint {
    std::uint32_t ipv4 = 0;
    std::uint16_t port = 0;

    std::string address() const;  // dotted text
    bool operator==(const Endpoint&) const = default;
};

// Parses dotted IPv4 text ("a.b.c.d", each 0-255 in plain decimal digits, no sign and no
// leading zero); std::nullopt otherwise.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t ipv4);

// Resolves a host name or dotted address to an IPv4 address; throws NetError. An empty
// host is the wildcard address 0.0.0.0.
std::uint32_t resolve_ipv4(const std::string& host);

class Waker;

// Datagrams received together by Socket::receive_batch, each cut to `datagram_size` bytes
// like receive_from, with its sender.
class DatagramBatch {
  public:
    static constexpr std::size_t CAPACITY = 32;

    explicit DatagramBatch(std::size_t datagram_size)
        : datagram_size_(datagram_size), buffer_(datagram_size * CAPACITY) {}

    std::size_t count() const { return count_; }
    std::string_view bytes(std::size_t i) const {
        return std::string_view(buffer_.data() + i * datagram_size_, lengths_[i]);
    }
    const Endpoint& from(std::size_t i) const { return from_[i]; }

  private:
    friend class Socket;
    char* slot(std::size_t i) { return buffer_.data() + i * datagram_size_; }

    std::size_t datagram_size_;
    std::vector<char> buffer_;
    std::array<std::size_t, CAPACITY> lengths_{};
    std::array<Endpoint, CAPACITY> from_{};
    std::size_t count_ = 0;
};

class Socket {
  public:
    using Handle = std::intptr_t;

    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket udp();  // throws NetError
    static Socket tcp();  // throws NetError

    bool valid() const;
    Handle handle() const { return handle_; }

    // Lets a restarted server bind its port again at once (SO_REUSEADDR on POSIX). On
    // Windows that option would let a second program share a busy port, and a plain bind
    // there already succeeds next to old closed connections, so it claims the port for
    // exclusive use instead (SO_EXCLUSIVEADDRUSE): nobody else may bind it, SO_REUSEADDR or not.
    void set_reuse_address();
    // Asks for a receive buffer of `bytes` and returns the size the system granted (it may
    // cap the request). Throws NetError.
    int set_receive_buffer(int bytes);
    // TCP keep-alive: after `idle_seconds` without traffic the system probes the peer every
    // `interval_seconds`, and after `probes` unanswered probes the connection fails (a receive
    // throws NetError). Data left unacknowledged that long fails it too where the system can
    // say so (Linux). Windows before 10 (1703) always sends ten probes; there the interval is
    // shortened so that the whole stays within the same time. Throws NetError.
    void set_keep_alive(int idle_seconds, int interval_seconds, int probes);
    // Whether keep-alive is on, with the idle time, interval and probe count the system
    // reports (0 where it reports none).
    struct KeepAlive {
        bool on = false;
        int idle_seconds = 0, interval_seconds = 0, probes = 0;
    };
    KeepAlive keep_alive() const;
    // Throws NetError; a port outside 0..65535 or a host that does not resolve fails too.
    void bind(const std::string& host, long long port);
    void listen(int backlog);          // throws NetError
    void connect(const Endpoint& to);  // blocking connect, then non-blocking again
    Endpoint local_endpoint() const;   // throws NetError

    // Returns the number of bytes received, or std::nullopt when nothing is waiting.
    // A datagram longer than `size` is cut. Throws NetError.
    std::optional<std::size_t> receive_from(void* buffer, std::size_t size, Endpoint& from);
    // Fills `batch` with the datagrams waiting, in arrival order, up to its capacity: with one
    // system call on Linux (recvmmsg), one datagram per call elsewhere. Returns false when
    // nothing is waiting. Throws NetError.
    bool receive_batch(DatagramBatch& batch);
    // Returns 0 when the peer closed its side, std::nullopt when nothing is waiting.
    std::optional<std::size_t> receive(void* buffer, std::size_t size);
    // As receive, but the bytes stay waiting for the next receive.
    std::optional<std::size_t> peek(void* buffer, std::size_t size);
    // Returns std::nullopt when no connection is waiting.
    std::optional<Socket> accept(Endpoint& peer);

    // Sends the whole buffer, waiting for room as needed; each wait lasts at most
    // `timeout_ms` (-1: no limit), after which NetError "timed out" is thrown. Throws NetError.
    void send_all(const void* data, std::size_t size, int timeout_ms = -1);
    // Sends one datagram, waiting for room when the send buffer is full. Throws NetError.
    void send_to(const void* data, std::size_t size, const Endpoint& to);

    void shutdown_both() noexcept;
    void close() noexcept;

  private:
    explicit Socket(Handle handle) : handle_(handle) {}
    Handle handle_ = invalid_handle;
    static constexpr Handle invalid_handle = -1;
};

// Wakes every thread waiting in wait_readable() with it, now and from then on. A loopback
// datagram pair: wake() sends one byte that nobody reads, so the receiver stays readable.
class Waker {
  public:
    Waker();  // throws NetError
    void wake() noexcept;
    bool woken() const noexcept;
    const Socket& socket() const { return receiver_; }

  private:
    Socket receiver_;
    Socket sender_;
    Endpoint address_;
    std::atomic<bool> woken_{false};
};

enum class Readiness { readable, woken, timed_out };

// Waits until `socket` is readable, `waker` has fired, or `timeout_ms` passed (-1: no limit).
// A fired waker wins over a readable socket. A socket in an error state, or closed, counts
// as readable: the next receive or accept reports the failure. `waker` may be null.
Readiness wait_readable(const Socket& socket, const Waker* waker, int timeout_ms);

// Winsock needs starting once per process; a no-op elsewhere. Safe to call repeatedly and
// from several threads; the socket functions call it themselves. Throws NetError.
void ensure_network_started();

}  // namespace tandrel::platform
