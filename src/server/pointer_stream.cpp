// Pointer ("M:<sid>:<dx>:<dy>") and scroll ("S:<sid>:<dx>:<dy>") datagrams. This is the hot
// path: one split, two number reads, one short critical section and at most one injection.
#include "server/pointer_stream.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "foundation/ascii.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_form.hpp"
#include "server/server.hpp"

namespace tandrel::server {
namespace {

const log::Logger& logger() {
    return log::server_log();
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// Digits with an optional point and fraction, then an optional exponent; the whole of `body`.
bool is_decimal_syntax(std::string_view body) {
    std::size_t i = 0, digits = 0;
    while (i < body.size() && ascii::is_digit(body[i]))
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && ascii::is_digit(body[i]))
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < body.size() && ascii::is_digit(body[i]))
            ++i;
        if (i == exponent_start) return false;
    }
    return i == body.size();
}

// Why a pair of read numbers cannot be a delta, or nullptr when it can.
const char* delta_fault(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return "non-finite delta";
    if (std::fabs(x) > Server::MAX_UDP_DELTA || std::fabs(y) > Server::MAX_UDP_DELTA) {
        return "delta out of range";
    }
    return nullptr;
}

}  // namespace

std::pair<double, double> accelerate(double dx, double dy) {
    const double speed = std::hypot(dx, dy);
    const double gain = std::min(POINTER_BASE_GAIN + POINTER_ACCEL * speed, POINTER_MAX_GAIN);
    return {dx * gain, dy * gain};
}

std::optional<double> read_decimal(std::string_view field) {
    field = ascii::strip(field);
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    double value = 0;
    if (equals_ignoring_case(field, "inf") || equals_ignoring_case(field, "infinity")) {
        value = HUGE_VAL;
    } else if (equals_ignoring_case(field, "nan")) {
        value = std::nan("");
    } else if (is_decimal_syntax(field)) {
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (error == std::errc::result_out_of_range) {
            // Beyond the double range: too small reads as zero, too large as infinite.
            const std::size_t exponent = field.find_first_of("eE");
            const bool tiny = exponent != std::string_view::npos && field[exponent + 1] == '-';
            value = tiny ? 0.0 : HUGE_VAL;
        } else if (error != std::errc() || end != field.data() + field.size()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::pair<double, double>> try_parse_delta(std::string_view sx, std::string_view sy) {
    const auto x = read_decimal(sx);
    const auto y = read_decimal(sy);
    if (!x || !y || delta_fault(*x, *y) != nullptr) return std::nullopt;
    return std::pair{*x, *y};
}

std::pair<double, double> parse_delta(std::string_view sx, std::string_view sy) {
    const auto x = read_decimal(sx);
    if (!x)
        throw std::invalid_argument("could not convert string to float: '" + std::string(sx) + "'");
    const auto y = read_decimal(sy);
    if (!y)
        throw std::invalid_argument("could not convert string to float: '" + std::string(sy) + "'");
    if (const char* fault = delta_fault(*x, *y)) throw std::invalid_argument(fault);
    return {*x, *y};
}

void Server::handle_stream_datagram(std::string_view text, const platform::Endpoint& from) {
    const bool pointer = text.front() == 'M';
    // Split at the first three colons; the last field keeps any further colons.
    const std::size_t c1 = 1;
    const std::size_t c2 = text.find(':', c1 + 1);
    const std::size_t c3 = c2 == std::string_view::npos ? c2 : text.find(':', c2 + 1);
    if (c3 == std::string_view::npos) {
        ++counters_.udp_malformed;
        return;
    }
    const std::string_view sid = text.substr(c1 + 1, c2 - c1 - 1);
    const auto delta = try_parse_delta(text.substr(c2 + 1, c3 - c2 - 1), text.substr(c3 + 1));
    if (!delta) {
        ++counters_.udp_malformed;
        return;
    }

    int dx = 0, dy = 0;
    bool authorized = false;
    {
        std::lock_guard lock(udp_lock_);
        if (UdpSession* session = find_session(from.ipv4, sid)) {
            authorized = true;
            move_with_carry(pointer, *delta, pointer ? session->move_rem_x : session->scroll_rem_x,
                            pointer ? session->move_rem_y : session->scroll_rem_y, dx, dy);
        }
    }
    if (!authorized) {
        ++counters_.udp_unauthorized;
        if (pointer) {
            logger().limited(log_limits_.unauthorized_datagram, log::Level::debug,
                             "dropped unauthorized M: from ", peer_pair(from.address(), from.port),
                             " sid=", text::quoted(sid));
        }
        return;
    }
    inject_stream(pointer, dx, dy, from);
}

void Server::move_with_carry(bool pointer, std::pair<double, double> delta, double& rem_x,
                             double& rem_y, int& dx, int& dy) {
    auto [fx, fy] =
        pointer ? accelerate(delta.first, delta.second)
                : std::pair{delta.first * SCROLL_SENSITIVITY, delta.second * SCROLL_SENSITIVITY};
    fx += rem_x;
    fy += rem_y;
    dx = static_cast<int>(std::trunc(fx));
    dy = static_cast<int>(std::trunc(fy));
    rem_x = fx - dx;
    rem_y = fy - dy;
}

void Server::inject_stream(bool pointer, int dx, int dy, const platform::Endpoint& from) {
    try {
        if (pointer) {
            if (dx != 0 || dy != 0) input_->mouse->move(dx, dy);
            ++counters_.udp_cursor_packets;
            if (logger().debug_enabled()) {
                logger().debug("move from ", peer_pair(from.address(), from.port), ": dx=", dx,
                               " dy=", dy);
            }
        } else {
            if (dx != 0 || dy != 0) input_->mouse->scroll(dx, dy);
            ++counters_.udp_scroll_packets;
        }
    } catch (const std::exception& e) {
        const char* what = pointer ? "mouse move: " : "scroll: ";
        counters_.set_last_error(what + std::string(e.what()));
        logger().limited(log_limits_.input_error, log::Level::warning,
                         pointer ? "Mouse move error from " : "Scroll error from ",
                         peer_pair(from.address(), from.port), ": ", e.what());
    }
}

bool Server::handle_client_stream(Client& client, std::string_view text) {
    // "M:<dx>:<dy>": the last field keeps any further colons, as in a datagram.
    const std::size_t c2 =
        text.size() > 2 && text[1] == ':' ? text.find(':', 2) : std::string_view::npos;
    const bool pointer = !text.empty() && text.front() == 'M';
    if (c2 == std::string_view::npos || (!pointer && text.front() != 'S')) {
        ++counters_.udp_malformed;
        return false;
    }
    const auto delta = try_parse_delta(text.substr(2, c2 - 2), text.substr(c2 + 1));
    if (!delta) {
        ++counters_.udp_malformed;
        return false;
    }
    if (!client.token) {
        ++counters_.udp_unauthorized;
        return false;
    }
    int dx = 0, dy = 0;
    move_with_carry(pointer, *delta, pointer ? client.move_rem_x : client.scroll_rem_x,
                    pointer ? client.move_rem_y : client.scroll_rem_y, dx, dy);
    inject_stream(pointer, dx, dy, client.peer);
    return true;
}

}  // namespace tandrel::server
