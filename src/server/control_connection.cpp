// One control connection, from accept to close: newline-delimited JSON requests, the four
// connection-level messages, the token gate and the clean-up when the connection ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "foundation/ascii.hpp"
#include "foundation/logging.hpp"
#include "foundation/secure.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/system.hpp"
#include "protocol/reply.hpp"
#include "server/server.hpp"

namespace tandrel::server {
namespace {

const log::Logger& logger() {
    return log::server_log();
}

constexpr const char* SOURCE_NOT_ALLOWED = "{\"ok\": false, \"error\": \"source not allowed\"}\n";
constexpr const char* LINE_TOO_LONG = "{\"ok\": false, \"error\": \"line too long\"}\n";
constexpr std::size_t PREVIEW_CHARS = 40;
// A phone that stops reading for this long is treated as gone, as with its reads.
constexpr int SEND_TIMEOUT_MS = 1000;

void send_ignoring_failure(platform::Socket& socket, const char* text) {
    try {
        socket.send_all(text, std::char_traits<char>::length(text), SEND_TIMEOUT_MS);
    } catch (const platform::NetError&) {
        // The connection is closed next anyway.
    }
}

// The device name of a pair request: the text form of `device_name`, "unknown" when absent,
// cut to 64 characters.
std::string device_name_of(const json::Object& request) {
    const json::Value* name = request.find("device_name");
    return utf8::cut(name != nullptr ? text::text_form(*name) : "unknown", 64);
}

// The authenticated command as the debug line shows it: long strings cut to 40 characters.
std::string command_preview(const json::Object& command) {
    json::Object preview;
    for (const auto& [name, value] : command) {
        if (value.is_string() && utf8::length(value.as_string()) > PREVIEW_CHARS) {
            preview.set(name, utf8::cut(value.as_string(), PREVIEW_CHARS) + "\u2026");
        } else {
            preview.set(name, value);
        }
    }
    return text::text_form(preview);
}

// Connections an address opened lately, as a whole number (at least 1): addresses that
// opened about as many are told apart by age, not by how far their counts have faded.
long rounded(double opened) {
    return std::max(1L, std::lround(opened));
}

// How long after its connect a phone's first line may still be on its way.
constexpr double FIRST_LINE_IN_FLIGHT_SECONDS = 0.1;
// A newcomer may close a connection to make room only when that connection's address opened
// at least a quarter as many connections lately as the newcomer's.
constexpr long BUSIER_BY = 4;

}  // namespace

struct Server::Connection {
    platform::Socket socket;
    platform::Endpoint peer;
    std::string address;  // dotted text
    std::optional<std::string> auth_token;
    // Commands without a token member use auth_token (a browser's socket is its own proof).
    bool implied_token = false;
    std::optional<std::string> udp_sid;
    commands::HeldInputs held;
    bool lines_limited = false;  // its address's line budget applies while unauthenticated
    // Written by the accept thread before admission, read by the connection's thread after:
    // whether its first line authenticates with a known token, once that line was looked at.
    std::optional<bool> opens_with_known_token;

    // Written under live_tcp_lock_ (or before the connection is shared) and read by the
    // threads that make room.
    double admitted_at = 0;
    double waiting_since = 0;  // when it began to wait for its user's code
    std::atomic<bool> authenticated{false};
    std::atomic<bool> line_in_hand{false};  // its thread is handling a whole line
    std::atomic<bool> first_line_done{false};
    std::atomic<bool> waiting_for_code{false};  // asked to pair, protected from making room

    std::string peer_text() const { return peer_pair(address, peer.port); }
};

void Server::take_arrivals() {
    for (int taken = 0; taken < LISTEN_BACKLOG && !stopping_; ++taken) {
        platform::Endpoint peer;
        std::optional<platform::Socket> accepted;
        try {
            accepted = tcp_sock_.accept(peer);
        } catch (const platform::NetError& e) {
            if (stopping_) return;
            counters_.set_last_error(std::string("tcp accept: ") + e.what());
            logger().warning("TCP accept error: ", e.what());
            platform::wait_readable(waker_->socket(), nullptr, 250);
            return;
        }
        if (!accepted) return;
        auto connection = std::make_shared<Connection>();
        connection->socket = std::move(*accepted);
        connection->peer = peer;
        connection->address = peer.address();
        const double now = platform::monotonic_seconds();
        connection->admitted_at = now;  // until admitted: arrival
        try {
            connection->socket.set_keep_alive(KEEP_ALIVE_IDLE_SECONDS, KEEP_ALIVE_INTERVAL_SECONDS,
                                              KEEP_ALIVE_PROBES);
        } catch (const platform::NetError& e) {
            logger().limited(log_limits_.dropped, log::Level::debug, "TCP keep-alive not set for ",
                             connection->peer_text(), ": ", e.what());
        }
        activity_.note_opened(peer.ipv4, now);
        arrivals_.push_back(std::move(connection));
        if (arrivals_.size() > MAX_ARRIVALS) arrivals_.erase(arrival_to_drop(now));
    }
}

Server::Input Server::waiting_input(Connection& connection) {
    char peeked[SOCKET_BUFFER];
    try {
        const std::optional<std::size_t> got = connection.socket.peek(peeked, sizeof peeked);
        if (!got) return Input::nothing;
        if (*got == 0) return Input::ended;
        return std::memchr(peeked, '\n', *got) != nullptr ? Input::line : Input::nothing;
    } catch (const platform::NetError&) {
        return Input::ended;
    }
}

bool Server::opens_with_known_token(Connection& connection) {
    if (connection.opens_with_known_token) return *connection.opens_with_known_token;
    char peeked[SOCKET_BUFFER];
    std::optional<std::size_t> got;
    try {
        got = connection.socket.peek(peeked, sizeof peeked);
    } catch (const platform::NetError&) {
        return false;
    }
    if (!got || *got == 0) return false;
    const std::string_view bytes(peeked, *got);
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return false;  // not yet (or longer than a phone's)
    bool known = false;
    try {
        const std::string_view line = ascii::strip(bytes.substr(0, end));
        // Only a line that names both is worth reading (junk costs no parse).
        if (line.find("\"auth\"") != std::string_view::npos &&
            line.find("\"token\"") != std::string_view::npos && !utf8::validation_error(line)) {
            const json::Value request = json::parse(line, CONTROL_JSON_LIMITS);
            const json::Value* type =
                request.is_object() ? request.as_object().find("type") : nullptr;
            const json::Value* token =
                request.is_object() ? request.as_object().find("token") : nullptr;
            known = type != nullptr && type->is_string() && type->as_string() == "auth" &&
                    token != nullptr && token->is_string() && state_.has_token(token->as_string());
        }
    } catch (const json::ParseError&) {
        // Not a phone's opening.
    }
    connection.opens_with_known_token = known;
    return known;
}

std::vector<std::shared_ptr<Server::Connection>>::iterator Server::arrival_to_drop(double now) {
    // One that left goes first. Then the address that opened the most connections lately, a
    // stranger's churn rather than a phone; among its arrivals one without a whole line, then
    // the oldest. A phone authenticating with a known token is spared while anyone else can
    // go, and so is, while others can go, a new arrival whose first line may still be on its
    // way (a phone sends it as soon as it is connected).
    auto leaving = arrivals_.end();
    long most = -1;
    bool leaving_has_line = true;
    for (int pass = 0; pass < 3 && leaving == arrivals_.end(); ++pass) {
        for (auto it = arrivals_.begin(); it != arrivals_.end(); ++it) {
            const Input input = waiting_input(**it);
            if (input == Input::ended) return it;
            if (pass < 2 && opens_with_known_token(**it)) continue;
            if (pass == 0 && input != Input::line &&
                now - (*it)->admitted_at < FIRST_LINE_IN_FLIGHT_SECONDS) {
                continue;
            }
            const long count = rounded(activity_.opened_lately((*it)->peer.ipv4, now));
            const bool has_line = input == Input::line;
            if (count > most || (count == most && leaving_has_line && !has_line)) {
                leaving = it;
                most = count;
                leaving_has_line = has_line;
            }
        }
    }
    return leaving;
}

void Server::drop_ended_arrivals() {
    // A peer that left without a word needs no place and no thread.
    std::erase_if(arrivals_, [](const auto& c) { return waiting_input(*c) == Input::ended; });
}

double Server::admit_arrivals() {
    if (arrivals_.empty()) return 0;
    const double now = platform::monotonic_seconds();
    std::erase_if(arrivals_, [&](const auto& c) {
        return now - c->admitted_at >= untrusted_deadline_seconds_;
    });
    if (arrivals_.size() > 1) {
        drop_ended_arrivals();
        // A first line that authenticates with a known token first, then a whole first line,
        // then arrivals from addresses that hold no live connection yet (a phone among
        // strangers), each group in order of arrival.
        std::vector<std::uint32_t> holding;
        {
            std::lock_guard lock(live_tcp_lock_);
            for (const Connection* live : live_tcp_)
                holding.push_back(live->peer.ipv4);
        }
        std::vector<std::pair<int, std::shared_ptr<Connection>>> ranked;
        for (auto& arrival : arrivals_) {
            const bool line = waiting_input(*arrival) == Input::line;
            const bool holds =
                std::find(holding.begin(), holding.end(), arrival->peer.ipv4) != holding.end();
            const bool known = line && opens_with_known_token(*arrival);
            ranked.emplace_back(known ? 0 : 1 + (line ? 0 : 2) + (holds ? 1 : 0),
                                std::move(arrival));
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t i = 0; i < ranked.size(); ++i)
            arrivals_[i] = std::move(ranked[i].second);
    }
    double retry_at = 0;
    while (!arrivals_.empty() && !stopping_) {
        std::shared_ptr<Connection>& next = arrivals_.front();
        const Admission admission = enter_live_set(*next, retry_at);
        if (admission == Admission::wait) return retry_at;
        if (admission == Admission::entered) {
            start_connection_thread(std::move(next));
        } else {
            logger().limited(log_limits_.refused, log::Level::warning, "TCP: refusing ",
                             next->peer_text(), " \u2014 ", MAX_TCP_CLIENTS,
                             " clients already connected");
            next->socket.close();
        }
        arrivals_.erase(arrivals_.begin());
    }
    return 0;
}

void Server::start_connection_thread(std::shared_ptr<Connection> connection) {
    ++counters_.tcp_clients_total;
    ++counters_.tcp_clients_active;
    {
        std::lock_guard lock(live_tcp_lock_);
        ++connection_threads_;
    }
    connection_runners_.run([this, owned = std::move(connection)]() mutable {
        platform::set_current_thread_name("tcp-client-" + owned->address + ":" +
                                          std::to_string(owned->peer.port));
        handle_tcp_client(*owned);
        owned.reset();
        std::lock_guard lock(live_tcp_lock_);
        --running_handlers_;
        --connection_threads_;
        live_tcp_changed_.notify_all();
    });
}

Server::Admission Server::enter_live_set(Connection& connection, double& retry_at) {
    std::string made_room;  // the peer of the connection closed to make room
    Admission admission = Admission::refused;
    const bool trusted = opens_with_known_token(connection);
    {
        std::lock_guard lock(live_tcp_lock_);
        const bool was_empty = live_tcp_.empty();
        const double now = platform::monotonic_seconds();
        double grace_ends = 0;
        if (Connection* leaving =
                eviction_candidate(connection.peer.ipv4, trusted, now, grace_ends)) {
            made_room = leaving->peer_text();
            close_to_make_room(live_tcp_, leaving);
        }
        if (live_tcp_.size() < MAX_TCP_CLIENTS) {
            connection.admitted_at = now;
            connection.lines_limited = true;
            live_tcp_.push_back(&connection);
            ++running_handlers_;
            admission = Admission::entered;
        } else if (grace_ends > 0) {
            retry_at = grace_ends;
            admission = Admission::wait;
        }
        tell_phone_presence(was_empty);
    }
    if (!made_room.empty()) {
        logger().limited(log_limits_.evicted, log::Level::warning,
                         "TCP: closing idle unauthenticated ", made_room, " to make room for ",
                         connection.peer_text());
    }
    return admission;
}

void Server::close_to_make_room(std::vector<Connection*>& live, Connection* leaving) {
    std::erase(live, leaving);
    // Its thread sees the end of the stream; the socket stays open until that thread has
    // left the live set, which it no longer is in.
    leaving->socket.shutdown_both();
}

bool Server::evictable(Connection& live, double now) const {
    if (live.authenticated || live.waiting_for_code) return false;
    if (live.first_line_done) return true;
    if (live.line_in_hand || now - live.admitted_at < first_line_grace_seconds_) return false;
    // A first line that has arrived is read first, however late its thread gets to it.
    return waiting_input(live) != Input::line;
}

Server::Connection* Server::eviction_candidate(std::uint32_t ipv4, bool trusted, double now,
                                               double& grace_ends) {
    // An unauthenticated connection past its grace goes: the oldest of the address that opened
    // the most connections lately, and only one of an address that opened at least as many as
    // the newcomer's, so that a phone that opened one keeps its place while a stranger's churn
    // makes room only for itself. Whatever was sent (pings included) buys nothing.
    // Connections waiting for their user's code are never closed to make room for others.
    Connection* same_address = nullptr;
    Connection* any = nullptr;
    const long own = rounded(activity_.opened_lately(ipv4, now));
    long busiest = trusted ? 0 : (own - 1) / BUSIER_BY;
    long busiest_protected = 0;  // of those that cannot go yet
    std::size_t from_address = 0;
    grace_ends = 0;
    for (Connection* live : live_tcp_) {
        if (live->authenticated || live->waiting_for_code) continue;
        if (live->peer.ipv4 == ipv4) ++from_address;
        if (!evictable(*live, now)) {
            const double ends = live->admitted_at + first_line_grace_seconds_;
            if (grace_ends == 0 || ends < grace_ends) grace_ends = ends;
            busiest_protected =
                std::max(busiest_protected, rounded(activity_.opened_lately(live->peer.ipv4, now)));
            continue;
        }
        // live_tcp_ is in order of admission: the first match is the oldest.
        if (live->peer.ipv4 == ipv4 && same_address == nullptr) same_address = live;
        const long opened = rounded(activity_.opened_lately(live->peer.ipv4, now));
        if (opened > busiest) {
            any = live;
            busiest = opened;
        }
    }
    if (from_address >= MAX_UNAUTHENTICATED_PER_ADDRESS && same_address != nullptr) {
        return same_address;
    }
    // Rather than close the connection of an address no busier than the newcomer's (a phone's,
    // say, while a churn's newest are in their grace), wait for one of a far busier address
    // that cannot go yet.
    if (!trusted && any != nullptr && busiest <= own && busiest_protected > BUSIER_BY * own) {
        return nullptr;
    }
    if (live_tcp_.size() >= MAX_TCP_CLIENTS) return any;
    return nullptr;
}

void Server::enter_code_wait(Connection& connection) {
    std::string displaced;
    {
        std::lock_guard lock(live_tcp_lock_);
        if (connection.waiting_for_code || connection.authenticated ||
            std::find(live_tcp_.begin(), live_tcp_.end(), &connection) == live_tcp_.end()) {
            return;
        }
        const double now = platform::monotonic_seconds();
        Connection* leaving = nullptr;
        double waiting_since = now;
        std::size_t waiting = 0;
        for (Connection* live : live_tcp_) {
            if (!live->waiting_for_code || live->authenticated) continue;
            ++waiting;
            if (live->peer.ipv4 == connection.peer.ipv4) {
                // The same phone asking again on a new connection: it takes the place over,
                // and the time it has waited with it, so asking again renews nothing.
                leaving = live;
                waiting_since = live->waiting_since;
                break;
            }
        }
        if (leaving == nullptr && waiting >= MAX_WAITING_FOR_CODE) {
            for (Connection* live : live_tcp_) {  // oldest first
                if (live->waiting_for_code && !live->authenticated &&
                    (leaving == nullptr || live->waiting_since < leaving->waiting_since)) {
                    leaving = live;
                }
            }
            if (now - leaving->waiting_since < code_wait_seconds_) return;
        }
        if (leaving != nullptr) {
            displaced = leaving->peer_text();
            close_to_make_room(live_tcp_, leaving);
        }
        connection.waiting_since = waiting_since;
        connection.waiting_for_code = true;
    }
    if (!displaced.empty()) {
        logger().limited(log_limits_.evicted, log::Level::warning, "TCP: closing ", displaced,
                         ", waiting for a code, to make room for ", connection.peer_text());
    }
}

void Server::note_first_line(Connection& connection) {
    if (connection.first_line_done.exchange(true)) return;
    std::lock_guard lock(live_tcp_lock_);
    live_tcp_changed_.notify_all();
}

bool Server::wait_for_line_turn(Connection& connection) {
    // A phone's `auth` with a known token, seen before the connection was let in, does not
    // wait for its address's budget: a phone that reconnects often is not slowed down.
    if (!connection.first_line_done && connection.opens_with_known_token.value_or(false)) {
        return true;
    }
    while (!connection.authenticated && connection.lines_limited) {
        const double wait =
            activity_.take_line(connection.peer.ipv4, platform::monotonic_seconds());
        if (wait <= 0) return true;
        const int wait_ms = static_cast<int>(std::ceil(wait * 1000));
        if (platform::wait_readable(waker_->socket(), nullptr, wait_ms) !=
                platform::Readiness::timed_out ||
            stopping_) {
            return false;
        }
    }
    return true;
}

void Server::handle_tcp_client(Connection& connection) {
    logger().limited(log_limits_.connected, log::Level::info,
                     "TCP client connected: ", connection.address, ":", connection.peer.port);
    if (!is_allowed_source(connection.peer.ipv4)) {
        logger().limited(log_limits_.refused, log::Level::warning,
                         "TCP rejecting non-private source ", connection.address);
        send_ignoring_failure(connection.socket, SOURCE_NOT_ALLOWED);
        const bool now_empty = leave_live_set(connection);
        connection.socket.close();
        if (now_empty) deactivate_overlay();
        counters_.connection_ended();
        return;
    }
    try {
        serve_lines(connection);
    } catch (const std::exception& e) {
        counters_.set_last_error(std::string("tcp client: ") + e.what());
        logger().limited(log_limits_.dropped, log::Level::warning, "TCP socket error from ",
                         connection.peer_text(), ": ", e.what());
    }
    end_connection(connection);
}

void Server::serve_lines(Connection& connection) {
    char chunk[SOCKET_BUFFER];
    std::string buffer;
    std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
    while (!stopping_) {
        int wait_ms = -1;
        if (!connection.authenticated && !connection.waiting_for_code) {
            const double left = connection.admitted_at + untrusted_deadline_seconds_ -
                                platform::monotonic_seconds();
            if (left <= 0) {
                logger().limited(log_limits_.silent, log::Level::warning, "TCP client ",
                                 connection.peer_text(),
                                 " neither authenticated nor asked to pair within ",
                                 text::fixed1(untrusted_deadline_seconds_), " s; closing");
                return;
            }
            wait_ms = static_cast<int>(std::ceil(left * 1000));
        }
        std::optional<std::size_t> received;
        try {
            received = connection.socket.receive(chunk, sizeof chunk);
        } catch (const platform::NetError& e) {
            if (e.kind() != platform::NetErrorKind::connection_reset) throw;
            logger().limited(log_limits_.dropped, log::Level::info, "TCP client ",
                             connection.peer_text(), " dropped: ", e.what());
            return;
        }
        if (!received) {
            if (platform::wait_readable(connection.socket, waker_.get(), wait_ms) ==
                platform::Readiness::woken) {
                return;
            }
            continue;
        }
        if (*received == 0) return;
        buffer.append(chunk, *received);

        if (buffer.size() > MAX_TCP_LINE_BYTES && buffer.find('\n', scanned) == std::string::npos) {
            logger().limited(log_limits_.too_long, log::Level::warning, "TCP line from ",
                             connection.peer_text(), " exceeded ", MAX_TCP_LINE_BYTES,
                             " bytes; dropping");
            send_ignoring_failure(connection.socket, LINE_TOO_LONG);
            return;
        }

        std::size_t line_start = 0;
        for (std::size_t end;
             (end = buffer.find('\n', std::max(line_start, scanned))) != std::string::npos;
             line_start = end + 1) {
            const std::string_view line =
                ascii::strip(std::string_view(buffer).substr(line_start, end - line_start));
            if (line.empty()) continue;
            // Protected from making room only once it is handled: a line that waits for its
            // address's budget keeps no place from a newcomer.
            if (!wait_for_line_turn(connection)) return;
            connection.line_in_hand = true;
            const json::Object answer = handle_line(connection, line);
            note_first_line(connection);
            const std::string reply = json::to_wire(answer) + "\n";
            try {
                connection.socket.send_all(reply.data(), reply.size(), SEND_TIMEOUT_MS);
            } catch (const platform::NetError& e) {
                logger().limited(log_limits_.dropped, log::Level::warning, "TCP send failed to ",
                                 connection.peer_text(), ": ", e.what());
                return;
            }
        }
        buffer.erase(0, line_start);
        scanned = buffer.size();
    }
}

json::Object Server::handle_line(Connection& connection, std::string_view line) {
    try {
        if (auto fault = utf8::validation_error(line)) throw std::runtime_error(*fault);
        json::Value request;
        try {
            request = json::parse(line, CONTROL_JSON_LIMITS);
        } catch (const json::ParseError& e) {
            ++counters_.tcp_malformed;
            return protocol::error_reply(std::string("invalid JSON: ") + e.what());
        }
        if (!request.is_object()) throw std::runtime_error("JSON payload must be an object");
        return dispatch(connection, std::move(request.as_object()));
    } catch (const std::exception& e) {
        ++counters_.tcp_malformed;
        return protocol::error_reply(e.what());
    }
}

std::optional<json::Object> Server::handle_control_line(std::string_view line,
                                                        const platform::Endpoint& peer,
                                                        std::optional<std::string> token) {
    const std::string_view stripped = ascii::strip(line);
    if (stripped.empty()) return std::nullopt;
    Connection connection;
    connection.peer = peer;
    connection.address = peer.address();
    connection.auth_token = std::move(token);
    json::Object reply = handle_line(connection, stripped);
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    commands_->release_held(connection.held);
    return reply;
}

json::Object Server::handle_client_request(Client& client, std::string_view text) {
    Connection connection;
    connection.peer = client.peer;
    connection.address = client.peer.address();
    connection.auth_token = client.token;
    connection.authenticated = client.token.has_value();
    connection.implied_token = true;
    connection.held = std::move(client.held);
    json::Object reply = handle_line(connection, ascii::strip(text));
    // A browser sends no datagrams: the session a pair or auth opened is not kept.
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    reply.erase("udp_session_id");
    client.token = connection.auth_token;
    client.held = std::move(connection.held);
    const json::Value* pairing_required = reply.find("pairing_required");
    if (pairing_required != nullptr) client.waiting_for_code = true;
    if (client.token) client.waiting_for_code = false;
    return reply;
}

void Server::end_client(Client& client) {
    if (commands_) commands_->release_held(client.held);
}

json::Object Server::dispatch(Connection& connection, json::Object request) {
    const json::Value* type = request.find("type");
    const std::string* name = type != nullptr && type->is_string() ? &type->as_string() : nullptr;
    if (name != nullptr && *name == "ping") {
        ++counters_.tcp_commands_processed;
        json::Object reply = protocol::ok_reply();
        reply.set("pong", true);
        protocol::append_members(reply, handshake_extras());
        return reply;
    }
    if (name != nullptr && *name == "pair_request") {
        ++counters_.tcp_commands_processed;
        json::Object reply = protocol::ok_reply();
        reply.set("pairing_required", true);
        if (on_pair_request_) {
            try {
                on_pair_request_(device_name_of(request), connection.address);
            } catch (const std::exception& e) {
                logger().warning("on_pair_request hook failed: ", e.what());
            }
        }
        enter_code_wait(connection);
        return reply;
    }
    if (name != nullptr && *name == "pair") {
        PairOutcome outcome = do_pair(request, connection.address);
        if (outcome.token && outcome.session_id) {
            replace_udp_session(connection, *outcome.token, *outcome.session_id);
        }
        return std::move(outcome.reply);
    }
    if (name != nullptr && *name == "auth") {
        AuthOutcome outcome = do_auth(request, connection.address);
        if (outcome.session_id) {
            const json::Value* token = request.find("token");
            replace_udp_session(connection, token != nullptr ? text::text_form(*token) : "",
                                *outcome.session_id);
        }
        return std::move(outcome.reply);
    }

    const json::Value* token = request.find("token");
    const json::Value implied = connection.implied_token && connection.auth_token
                                    ? json::Value(*connection.auth_token)
                                    : json::Value();
    if (token == nullptr && connection.implied_token) token = &implied;
    if (!connection.auth_token || token == nullptr || !token->is_string() ||
        !secure::constant_time_equals(token->as_string(), *connection.auth_token)) {
        ++counters_.tcp_unauthorized;
        return protocol::error_reply("auth required");
    }
    request.erase("token");
    if (connection.implied_token && name != nullptr && *name == "rename") {
        ++counters_.tcp_commands_processed;
        return rename_device(request, *connection.auth_token);
    }
    if (logger().debug_enabled()) logger().debug("authed cmd ", command_preview(request));
    json::Object reply = commands_->handle_command(request, &connection.held);
    ++counters_.tcp_commands_processed;
    return reply;
}

void Server::replace_udp_session(Connection& connection, const std::string& token,
                                 const std::string& sid) {
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    connection.auth_token = token;
    connection.authenticated = true;
    connection.udp_sid = sid;
    register_udp_session(connection.peer.ipv4, sid, token);
}

void Server::end_connection(Connection& connection) {
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    commands_->release_held(connection.held);
    const bool now_empty = leave_live_set(connection);
    counters_.connection_ended();
    if (now_empty) deactivate_overlay();
    connection.socket.close();
    logger().limited(log_limits_.disconnected, log::Level::info,
                     "TCP client disconnected: ", connection.address, ":", connection.peer.port);
}

bool Server::leave_live_set(Connection& connection) {
    std::lock_guard lock(live_tcp_lock_);
    const bool was_empty = live_tcp_.empty();
    std::erase(live_tcp_, &connection);
    live_tcp_changed_.notify_all();
    tell_phone_presence(was_empty);
    return live_tcp_.empty();
}

void Server::tell_phone_presence(bool was_empty) {
    if (was_empty == live_tcp_.empty() || !input_ || !input_->phone_presence) return;
    try {
        input_->phone_presence(!live_tcp_.empty());
    } catch (const std::exception&) {
        // Best-effort: a connection is never refused for it.
    }
}

void Server::deactivate_overlay() {
    if (!overlay_) return;
    try {
        overlay_->deactivate();
    } catch (const std::exception&) {
        // The overlay is best-effort.
    }
}

void Server::register_udp_session(std::uint32_t ipv4, const std::string& sid,
                                  const std::string& token) {
    std::lock_guard lock(udp_lock_);
    if (UdpSession* existing = find_session(ipv4, sid)) {
        *existing = UdpSession{ipv4, sid, token};
    } else {
        udp_sessions_.push_back(UdpSession{ipv4, sid, token});
    }
}

void Server::unregister_udp_session(std::uint32_t ipv4, const std::optional<std::string>& sid) {
    if (!sid) return;
    std::lock_guard lock(udp_lock_);
    std::erase_if(udp_sessions_,
                  [&](const UdpSession& s) { return s.ipv4 == ipv4 && s.sid == *sid; });
}

Server::UdpSession* Server::find_session(std::uint32_t ipv4, std::string_view sid) {
    for (UdpSession& session : udp_sessions_) {
        if (session.ipv4 == ipv4 && session.sid == sid) return &session;
    }
    return nullptr;
}

bool Server::input_ready() {
    if (!accessibility_probe_) return true;
    const double now = platform::monotonic_seconds();
    {
        std::lock_guard lock(input_ready_lock_);
        if (input_ready_cache_ && now - input_ready_at_ < INPUT_READY_TTL_SECONDS) {
            return *input_ready_cache_;
        }
    }
    const bool ready = accessibility_probe_().value_or(true);  // the probe runs without the lock
    std::lock_guard lock(input_ready_lock_);
    input_ready_cache_ = ready;
    input_ready_at_ = now;
    return ready;
}

json::Object Server::handshake_extras() {
    json::Object extras;
    extras.set("input_ready", input_ready());
    extras.set("os", os_name());
    return extras;
}

}  // namespace tandrel::server
