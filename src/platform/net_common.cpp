// Address text and the small helpers both socket implementations share.
#include <charconv>
#include <utility>

#include "platform/net.hpp"
#include "platform/net_internal.hpp"

namespace tandrel::platform {

namespace {

// One part of a dotted quad: 1 to 3 decimal digits, no leading zero unless it is "0".
std::optional<std::uint32_t> parse_octet(std::string_view part) {
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    unsigned value = 0;
    const char* end = part.data() + part.size();
    auto [ptr, ec] = std::from_chars(part.data(), end, value);
    if (ec != std::errc() || ptr != end || value > 255) return std::nullopt;
    return value;
}

}  // namespace

std::uint32_t resolve_ipv4(const std::string& host) {
    if (host.empty()) return 0;
    if (auto literal = parse_ipv4(host)) return *literal;
    return detail::lookup(host);
}

Socket::~Socket() {
    close();
}

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, invalid_handle)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, invalid_handle);
    }
    return *this;
}

Socket Socket::udp() {
    return Socket(detail::open_socket(detail::SocketKind::datagram));
}

Socket Socket::tcp() {
    return Socket(detail::open_socket(detail::SocketKind::stream));
}

bool Socket::valid() const {
    return handle_ != invalid_handle;
}

std::string Endpoint::address() const {
    return format_ipv4(ipv4);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t result = 0;
    for (int index = 0; index < 4; ++index) {
        std::size_t dot = text.find('.');
        bool last = index == 3;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto octet = parse_octet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        result = (result << 8) | *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return result;
}

std::string format_ipv4(std::uint32_t ipv4) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!text.empty()) text += '.';
        text += std::to_string((ipv4 >> shift) & 0xFFu);
    }
    return text;
}

namespace detail {

std::uint16_t checked_port(long long port) {
    if (port < 0 || port > 65535) throw NetError(NetErrorKind::other, "port must be 0-65535.");
    return static_cast<std::uint16_t>(port);
}

Deadline::Deadline(int timeout_ms)
    : unlimited_(timeout_ms < 0),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}

int Deadline::remaining_ms() const {
    if (unlimited_) return -1;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace detail

#ifndef __linux__
// Where no system call takes several datagrams at once (recvmmsg is Linux's), one per call.
bool Socket::receive_batch(DatagramBatch& batch) {
    batch.count_ = 0;
    const auto got = receive_from(batch.slot(0), batch.datagram_size_, batch.from_[0]);
    if (!got) return false;
    batch.lengths_[0] = *got;
    batch.count_ = 1;
    return true;
}
#endif

}  // namespace tandrel::platform
